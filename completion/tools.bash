# Bash completion of relay-receiver, symdeps and fixturegen, installed under
# each program's name. The long options come from the program being
# completed, which lists them from its own option table (PROGRAM
# --list-options), so the completion cannot fall behind the program; every
# other word is a file, readline's own completion.
_pathrelay_tool_completion() {
    local word=${COMP_WORDS[COMP_CWORD]}
    COMPREPLY=()
    [[ $word == -* ]] || return 0
    local options
    options=$("${COMP_WORDS[0]}" --list-options 2>/dev/null) || return 0
    # One option a line: none holds a blank or a pattern character.
    # shellcheck disable=SC2207
    COMPREPLY=($(compgen -W "$options" -- "$word"))
    # "--name=" is followed by its value, not by a blank.
    if [[ ${#COMPREPLY[@]} -eq 1 && ${COMPREPLY[0]} == *= ]]; then
        compopt -o nospace
    fi
}
complete -o default -F _pathrelay_tool_completion relay-receiver symdeps fixturegen
