# bash completion for dovrixctl                                  -*- shell-script -*-

_dovrixctl() {
  local cur prev words cword i
  _init_completion || return

  case $prev in
    --device)
      _filedir
      return
      ;;
    --config-dir)
      _filedir -d
      return
      ;;
    --out | --names)
      _filedir
      return
      ;;
    --port)
      # The COM numbers present now, as dovrixctl ports lists them.
      local config
      for ((i = 1; i < cword; i++)); do
        [[ ${words[i]} == --config-dir ]] && config=${words[i + 1]}
      done
      COMPREPLY=($(compgen -W "$(dovrixctl ${config:+--config-dir "$config"} ports 2>/dev/null |
        sed -n 's/^COM\([0-9]*\)\t.*/\1/p')" -- "$cur"))
      return
      ;;
    --mode)
      COMPREPLY=($(compgen -W 'reset load' -- "$cur"))
      return
      ;;
    --period | --relay | --ms | --interval | --count)
      return
      ;;
  esac

  # The command and its words so far, past the global options.
  local cmd=() skip=
  for ((i = 1; i < cword; i++)); do
    if [[ -n $skip ]]; then
      skip=
    elif [[ ${#cmd[@]} -eq 0 && ${words[i]} == @(--port|--device|--config-dir|--names) ]]; then
      skip=1
    elif [[ ${words[i]} != @(--json|-h|--help|-V|--version) ]]; then
      cmd+=("${words[i]}")
    fi
  done

  if [[ ${#cmd[@]} -eq 0 ]]; then
    if [[ $cur == -* ]]; then
      COMPREPLY=($(compgen -W '--port --device --config-dir --names --json --help --version' -- "$cur"))
    else
      COMPREPLY=($(compgen -W 'ports info relays inputs relay wdt clock com watch capture help' -- "$cur"))
    fi
    return
  fi

  local words_after=${#cmd[@]}
  case ${cmd[0]} in
    ports)
      case $words_after in
        1) COMPREPLY=($(compgen -W '--probe' -- "$cur")) ;;
        2) [[ ${cmd[1]} == --probe ]] && COMPREPLY=($(compgen -W '--udev' -- "$cur")) ;;
      esac
      ;;
    relay)
      case $words_after in
        1) COMPREPLY=($(compgen -W '1 2 3 4 5 6 7 8 all' -- "$cur")) ;;
        2)
          if [[ ${cmd[1]} == all ]]; then
            COMPREPLY=($(compgen -W 'off' -- "$cur"))
          else
            COMPREPLY=($(compgen -W 'on off toggle pulse' -- "$cur"))
          fi
          ;;
        3) [[ ${cmd[2]} == pulse ]] && COMPREPLY=($(compgen -W '--ms' -- "$cur")) ;;
      esac
      ;;
    wdt)
      if [[ $words_after -eq 1 ]]; then
        COMPREPLY=($(compgen -W 'arm disarm reset status keepalive' -- "$cur"))
      else
        case ${cmd[1]} in
          arm) COMPREPLY=($(compgen -W '--period --relay --mode' -- "$cur")) ;;
          disarm) COMPREPLY=($(compgen -W '--relay --mode' -- "$cur")) ;;
        esac
      fi
      ;;
    watch)
      # The options not given yet; --csv not with --json.
      local left=() o
      for o in --interval --count --csv; do
        [[ " ${cmd[*]} " == *" $o "* ]] && continue
        [[ $o == --csv && " ${words[*]} " == *" --json "* ]] && continue
        left+=("$o")
      done
      COMPREPLY=($(compgen -W "${left[*]}" -- "$cur"))
      ;;
    capture)
      [[ $prev != --seconds ]] && COMPREPLY=($(compgen -W '--seconds --out' -- "$cur"))
      ;;
    clock)
      [[ $words_after -eq 1 ]] && COMPREPLY=($(compgen -W 'sync' -- "$cur"))
      ;;
    com)
      case $words_after in
        2) COMPREPLY=($(compgen -W 'read read-clear clear rate write' -- "$cur")) ;;
        3)
          [[ ${cmd[2]} == rate ]] &&
            COMPREPLY=($(compgen -W '1200 2400 4800 9600 19200 38400 57600 115200' -- "$cur"))
          ;;
      esac
      ;;
  esac
} &&
  complete -F _dovrixctl dovrixctl
