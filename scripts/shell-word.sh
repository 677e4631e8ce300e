# Sourced by run.sh: a word of a command a person can paste, as the programs
# name theirs (platform::contract::shell_word): as it is where no shell would
# change it, else in single quotes (a quote inside as '\''); a word that
# starts with - is led by ./, never read as an option.
# usage: printf '%s\n' "vandrctl --socket $(vandr_shell_word "$socket") status"
vandr_shell_word() {
  local LC_ALL=C word="$1"
  if [[ "$word" == -* ]]; then word="./$word"; fi
  if [[ "$word" =~ ^[A-Za-z0-9/._+,:@%-]+$ ]]; then
    printf '%s' "$word"
  else
    printf "'%s'" "${word//\'/\'\\\'\'}"
  fi
}
