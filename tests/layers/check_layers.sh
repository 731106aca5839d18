#!/bin/sh
# Every folder may include only itself and the folders below it; the rooms
# that do not draw include no Qt at all, so that kestrel links without it.
# Usage: check_layers.sh SOURCE_DIR
set -u
root=${1:-.}
status=0

allowed() {
  case $1 in
    platform) echo "platform" ;;
    change) echo "platform change" ;;
    common) echo "platform change common" ;;
    record) echo "platform change common record" ;;
    catalogue) echo "platform common catalogue" ;;
    installer) echo "platform change common record catalogue installer" ;;
    maintenance) echo "platform change common record catalogue maintenance" ;;
    help) echo "platform help" ;;
    ui) echo "platform change common record catalogue installer maintenance ui" ;;
    app) echo "platform change common record catalogue installer maintenance help ui app" ;;
    cli) echo "platform change common record catalogue installer maintenance app cli" ;;
  esac
}

# Headless files of the upper rooms: no window room, no Qt.
headless_app="app/command_line app/discovery app/ide_link"

for folder in platform change common record catalogue installer maintenance help ui app cli; do
  # A room's sub-folders (platform/files, platform/registry, ...) are of it.
  for file in $(find "$root/$folder" \( -name '*.h' -o -name '*.cpp' \) | sort); do
    short=${file#"$root"/}
    for used in $(sed -n 's|^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([a-z_]*\)/.*|\1|p' "$file" | sort -u); do
      case " $(allowed "$folder") " in
        *" $used "*) ;;
        *) echo "$short includes from $used/, which sits above or beside $folder/"; status=1 ;;
      esac
    done
    stem=${short%.*}
    drawless=no
    case $folder in
      platform|change|common|record|catalogue|installer|maintenance|cli) drawless=yes ;;
      app) case " $headless_app " in *" $stem "*) drawless=yes ;; esac ;;
    esac
    if [ $drawless = yes ]; then
      if grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*<Q' "$file"; then
        echo "$short includes Qt, though it draws nothing and kestrel links no Qt"; status=1
      fi
      if grep -Eq '^[[:space:]]*#[[:space:]]*include[[:space:]]*"(ui|help)/' "$file"; then
        echo "$short includes a window room, though both programs share it"; status=1
      fi
    fi
  done
done
[ $status = 0 ] && echo "layers: every include points down"
exit $status
