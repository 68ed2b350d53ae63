# Bash completion for GameShell and cloudctl. It reads the programs' own help (the sections
# "Commands:", "Arguments:" and "...options:"), so that it knows every command and option they
# have without a list of its own. Installed as completions/GameShell and completions/cloudctl.

# _gameshell_section HELP TITLE: the lines of the help's section TITLE ("Commands").
_gameshell_section() {
  awk -v title="$2:" '$0 == title { inside = 1; next } /^[^ ]/ || /^$/ { inside = 0 } inside' <<<"$1"
}

# _gameshell_names HELP TITLE: the first word of each entry of a section (its continuation
# lines left out).
_gameshell_names() {
  _gameshell_section "$1" "$2" | awk '/^  [^ ]/ { print $1 }'
}

# _gameshell_options HELP [TITLES]: "NAME VALUE" a line for each option of the sections whose
# title matches TITLES (default: every options section), such as "--object NAME" or
# "--help -" (a flag).
_gameshell_options() {
  awk -v titles="^(${2:-([A-Z][a-z]+ )?[Oo]ptions})$" '
       /^[^ ].*:$/ { title = substr($0, 1, length($0) - 1); inside = title ~ titles; next }
       /^[^ ]/ || /^$/ { inside = 0 }
       inside && /^  -/ {
         line = $0; sub(/^  (-[A-Za-z], )?/, "", line)
         split(line, words, " ")
         value = (words[2] ~ /^[A-Z_]+$/ && index(line, words[1] " " words[2]) == 1) ? words[2] : "-"
         print words[1], value
       }' <<<"$1"
}

_gameshell_complete() {
  local program=${COMP_WORDS[0]} current=${COMP_WORDS[COMP_CWORD]}
  local previous=${COMP_WORDS[COMP_CWORD - 1]}
  local top help word i
  top=$("$program" --help 2>/dev/null) || return 0
  help=$top
  local -a path=()
  # The commands named so far pick the help to read: "cloudctl account add".
  for ((i = 1; i < COMP_CWORD; i++)); do
    word=${COMP_WORDS[i]}
    [[ $word == -* ]] && continue
    if _gameshell_names "$help" Commands | grep -qxF -- "$word"; then
      path+=("$word")
      help=$("$program" "${path[@]}" --help 2>/dev/null) || return 0
    fi
  done
  # The program's own options ("Store options:", not --help and --version) go with every
  # command.
  local options
  options=$(
    _gameshell_options "$help"
    ((${#path[@]} > 0)) && _gameshell_options "$top" '[A-Z][a-z]+ options'
  )

  local value
  value=$(awk -v option="$previous" '$1 == option { print $2 }' <<<"$options")
  if [[ -n "$value" && "$value" != "-" ]]; then
    case $value in
      DIR) mapfile -t COMPREPLY < <(compgen -d -- "$current") ;;
      FILE) mapfile -t COMPREPLY < <(compgen -f -- "$current") ;;
      *) COMPREPLY=() ;;
    esac
    return 0
  fi
  if [[ $current == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$(awk '{ print $1 }' <<<"$options")" -- "$current")
    return 0
  fi
  local commands
  commands=$(_gameshell_names "$help" Commands)
  if [[ -n "$commands" ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$current")
  elif _gameshell_names "$help" Arguments | grep -qxE 'DIR|SAVE|SCREENSHOT|FILE'; then
    mapfile -t COMPREPLY < <(compgen -f -- "$current")
  fi
  return 0
}

complete -o filenames -F _gameshell_complete GameShell cloudctl
