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

  local commands="where list info conflicts provides check enable disable uninstall plan install recover files verify history undo export import help"
  local home=() command="" arguments=0 given=" " i
  for ((i = 1; i < cword; i++)); do
    case ${words[i]} in
      --home) home=(--home "${words[i + 1]/#\~/$HOME}"); given+="--home "; ((i++)) ;;
      --home=*) home=("${words[i]/#--home=\~/--home=$HOME}"); given+="--home " ;;
      --from) given+="--from "; ((i++)) ;;
      --keep-mib) given+="--keep-mib "; ((i++)) ;;
      -*) given+="${words[i]} " ;;
      *) if [[ -z $command ]]; then command=${words[i]}; else ((arguments++)); fi ;;
    esac
  done

  case $prev in
    --home | --from)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -d -- "$cur")
      return ;;
    --keep-mib)
      return ;;
  esac

  if [[ $cur == -* ]]; then
    # Only what the command takes, and nothing twice.
    local options option offered=()
    case $command in
      "") options="--home --json --keep-mib --help --version" ;;
      where | list | info | conflicts | provides | check | plan | files | verify | history) options="--home --json --help" ;;
      uninstall | install | recover | undo) options="--home --yes --help" ;;
      import) options="--home --from --yes --help" ;;
      enable | disable | export) options="--home --help" ;;
      *) options="" ;;
    esac
    for option in $options; do
      [[ $given == *" $option "* ]] || offered+=("$option")
    done
    mapfile -t COMPREPLY < <(compgen -W "${offered[*]}" -- "$cur")
    return
  fi

  COMPREPLY=()
  case $command in
    "")
      mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur") ;;
    help)
      ((arguments == 0)) && mapfile -t COMPREPLY < <(compgen -W "${commands% help}" -- "$cur") ;;
    info | enable | disable | uninstall | files | verify)
      ((arguments == 0)) || [[ $command == verify ]] || return
      # The installed libraries as `kestrel list` gives them (name, status,
      # ...): enable offers the disabled ones, disable the enabled ones.
      local state="" name status rest quote="" typed=$cur
      [[ $command == enable ]] && state=Disabled
      [[ $command == disable ]] && state=Enabled
      # A word begun with a quote is completed inside it; any other gets
      # its blanks and other special characters escaped.
      case $cur in
        \'* | \"*) quote=${cur:0:1}; typed=${cur:1} ;;
        *) typed=${cur//\\/} ;;
      esac
      while IFS=$'\t' read -r name status rest; do
        [[ -n $state && $status != "$state" ]] && continue
        [[ $name == "$typed"* ]] || continue
        if [[ -n $quote ]]; then
          COMPREPLY+=("$name")
        else
          COMPREPLY+=("$(printf '%q' "$name")")
        fi
      done < <("${words[0]}" "${home[@]}" list 2>/dev/null) ;;
    recover)
      ((arguments == 0)) && mapfile -t COMPREPLY < <(compgen -W "put-back finish" -- "$cur") ;;
    undo)
      # The recorded changes that are not undone, by number.
      ((arguments == 0)) || return
      local number when action names marks
      while IFS=$'\t' read -r number when action names marks; do
        [[ $marks == *"undone by"* ]] && continue
        [[ $number == "$cur"* ]] && COMPREPLY+=("$number")
      done < <("${words[0]}" "${home[@]}" history 2>/dev/null) ;;
    plan | install | import)
      ((arguments == 0)) || return
      compopt -o filenames 2>/dev/null
      # ZIP archives and installers (exports for import), and folders on the
      # way to them.
      local file
      while IFS= read -r file; do
        if [[ -d $file ]]; then
          COMPREPLY+=("$file")
        elif [[ $command == import ]]; then
          [[ ${file,,} == *.json ]] && COMPREPLY+=("$file")
        else
          case ${file,,} in *.zip | *.exe) COMPREPLY+=("$file") ;; esac
        fi
      done < <(compgen -f -- "$cur") ;;
  esac
}
complete -F _kestrel kestrel
