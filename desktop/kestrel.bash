# bash completion for kestrel, the command line of Kestrel Manager.
# Installed as share/bash-completion/completions/kestrel.

_kestrel() {
  local cur prev words cword
  if declare -F _init_completion >/dev/null; then
    _init_completion || return
  else
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD - 1]}
    words=("${COMP_WORDS[@]}")
    cword=$COMP_CWORD
  fi

  local commands="where list info conflicts check enable disable uninstall plan install"
  local home=() command="" i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --home) home=(--home "${words[i + 1]}"); ((i++)) ;;
      --home=*) home=("${words[i]}") ;;
      -*) ;;
      *) [[ -z $command ]] && command=${words[i]} ;;
    esac
  done

  case $prev in
    --home)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return ;;
  esac

  if [[ $cur == -* ]]; then
    local options="--home --json --yes --help --version"
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
    return
  fi

  case $command in
    "")
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur") ;;
    info | enable | disable | uninstall)
      # The names of the installed libraries, as `kestrel list` gives them.
      local names
      names=$("${words[0]}" "${home[@]}" list 2>/dev/null | cut -f1)
      local IFS=$'\n'
      mapfile -t COMPREPLY < <(compgen -W "$names" -- "$cur") ;;
    plan | install)
      compopt -o filenames 2>/dev/null
      # ZIP archives and installers, and folders on the way to them.
      local file
      COMPREPLY=()
      while IFS= read -r file; do
        if [[ -d $file ]]; then
          COMPREPLY+=("$file")
        else
          case ${file,,} in *.zip | *.exe) COMPREPLY+=("$file") ;; esac
        fi
      done < <(compgen -f -- "$cur") ;;
  esac
}
complete -F _kestrel kestrel
