#include "modules/pty/scripts/scripts.hpp"

namespace torvanel::pty::scripts {

const std::string_view kBashRc = R"__(# torvanel-shell-integration (bash)
# bash ignores --rcfile in a login shell, so the login start-up happens here.
if [ -z "${__TORVANEL_HOOKS_LOADED-}" ] && [ -z "${__KAVRI_HOOKS_LOADED-}" ]; then
  __TORVANEL_HOOKS_LOADED=1

  [ -f /etc/profile ] && . /etc/profile
  [ -f /etc/bashrc ] && . /etc/bashrc
  if [ -f "$HOME/.bash_profile" ]; then
    . "$HOME/.bash_profile"
  elif [ -f "$HOME/.bash_login" ]; then
    . "$HOME/.bash_login"
  elif [ -f "$HOME/.profile" ]; then
    . "$HOME/.profile"
  fi
  [ -f "$HOME/.bashrc" ] && . "$HOME/.bashrc"

  # Percent-encodes the bytes of $1 outside A-Z a-z 0-9 / . _ ~ - into _torvanel_encoded.
  _torvanel_urlencode() {
    local LC_ALL=C
    local s=$1 out= c i
    if [[ $s != *[!A-Za-z0-9/._~-]* ]]; then
      _torvanel_encoded=$s
      return
    fi
    for (( i = 0; i < ${#s}; i++ )); do
      c=${s:i:1}
      case $c in
        [A-Za-z0-9/._~-]) out+=$c ;;
        *) printf -v c '%%%02X' "'$c"; out+=$c ;;
      esac
    done
    _torvanel_encoded=$out
  }

  _torvanel_mark_b=$'\\[\e]133;B\e\\\\\\]'

  # The command mark carries the line as typed, which bash gives to no hook: PS0 reads it back
  # from the history. So that a line the user's HISTCONTROL or HISTIGNORE keeps out of the
  # history is there too, both are held empty while a line is read (PS0 puts the user's values
  # back), and the next prompt applies the user's rules to the lines read with them held.
  # The newest history entry through `history`: fc takes the newest entry for its own command
  # line and skips it. _torvanel_newest: the newest one's number and text.
  _torvanel_newest() {
    local e
    e=$(HISTTIMEFORMAT= builtin history 1 2>/dev/null)
    [[ $e =~ ^\ *([0-9]+)[\ *]\ (.*)$ ]] || return 1
    _torvanel_num=${BASH_REMATCH[1]}
    _torvanel_line=${BASH_REMATCH[2]}
  }

  # A line the history did not take (history off) is not the newest: no text.
  # Several lines entered at once are one command: bash prints PS0 before each command it
  # parses from them, but runs the prompt hook once, so only the first PS0 since the prompt
  # sends the mark. It names the first line: the history holds no more of them yet.
  _torvanel_command_mark() {
    (( ${_torvanel_marks:-1} == 1 )) || return 0
    local _torvanel_num= _torvanel_line=
    _torvanel_newest && [[ $_torvanel_num == "${_torvanel_hnext-}" ]] || _torvanel_line=
    _torvanel_line=${_torvanel_line//[[:cntrl:]]/ }
    printf '\e]133;C;%s\e\\' "${_torvanel_line:0:256}"
  }

  # The history entries numbered $1 and later into _torvanel_nums and _torvanel_texts. An entry
  # of several lines keeps them: a line starts an entry only if it carries the next number.
  _torvanel_entries() {
    local out line re='^ *([0-9]+)[ *] (.*)$' next=$1 count=$(( HISTCMD - $1 ))
    _torvanel_nums=() _torvanel_texts=()
    (( count > 0 )) || return 0
    out=$(HISTTIMEFORMAT= builtin history "$count" 2>/dev/null)
    local -a rows
    mapfile -t rows <<< "$out"
    for line in "${rows[@]}"; do
      if [[ $line =~ $re ]] && (( ${#_torvanel_nums[@]} == 0 || BASH_REMATCH[1] == next )); then
        _torvanel_nums+=("${BASH_REMATCH[1]}")
        _torvanel_texts+=("${BASH_REMATCH[2]}")
        next=$(( BASH_REMATCH[1] + 1 ))
      elif (( ${#_torvanel_texts[@]} )); then
        _torvanel_texts[-1]+=$'\n'$line
      fi
    done
  }

  # Whether the line $1, following the entry $2, matches one of the user's HISTIGNORE patterns
  # ("&" stands for the entry before it).
  _torvanel_ignored() {
    local pattern patterns
    IFS=: read -r -a patterns <<< "${_torvanel_hi-}"
    for pattern in "${patterns[@]}"; do
      if [[ $pattern == '&' ]]; then
        [[ -n ${2+set} && $1 == "$2" ]] && return 0
      else
        [[ $1 == $pattern ]] && return 0
      fi
    done
    return 1
  }

  # The user's rules for the lines read while they were held (numbers $1 and later), as bash
  # applies them when it saves a line: ignorespace, ignoredups and HISTIGNORE drop it; a line
  # kept with erasedups removes the earlier ones like it (which needs the whole history).
  _torvanel_apply_history_rules() {
    local hc=${_torvanel_hc-} from=$1 i j prev have_prev
    [[ -n $hc${_torvanel_hi-} ]] || return 0
    local -a gone=()
    if [[ $hc == *erasedups* ]]; then
      _torvanel_entries 1
    else
      _torvanel_entries $(( from > 1 ? from - 1 : 1 ))
    fi
    for (( i = 0; i < ${#_torvanel_nums[@]}; i++ )); do
      (( _torvanel_nums[i] >= from )) || continue
      local text=${_torvanel_texts[i]}
      have_prev=0
      for (( j = i - 1; j >= 0; j-- )); do
        [[ -z ${gone[j]-} ]] && { prev=${_torvanel_texts[j]}; have_prev=1; break; }
      done
      if [[ ($hc == *ignorespace* || $hc == *ignoreboth*) && $text == ' '* ]] ||
        [[ ($hc == *ignoredups* || $hc == *ignoreboth*) && $have_prev == 1 && $text == "$prev" ]] ||
        { (( have_prev )) && _torvanel_ignored "$text" "$prev"; } ||
        { (( !have_prev )) && _torvanel_ignored "$text"; }; then
        gone[i]=1
      elif [[ $hc == *erasedups* ]]; then
        for (( j = 0; j < i; j++ )); do
          [[ -z ${gone[j]-} && ${_torvanel_texts[j]} == "$text" ]] && gone[j]=1
        done
      fi
    done
    # From the newest down, so that the numbers still to delete stay where they are.
    for (( i = ${#_torvanel_nums[@]} - 1; i >= 0; i-- )); do
      [[ -n ${gone[i]-} ]] && builtin history -d "${_torvanel_nums[i]}"
    done
    return 0
  }

  _torvanel_precmd() {
    local status=$?
    local host=${HOSTNAME:-$(uname -n 2>/dev/null)}
    if [ -n "${_torvanel_hold_hc-}" ] && [ -n "${_torvanel_hc+set}" ]; then
      # No PS0 since the last prompt (an empty line, an interrupted one): the values were not
      # put back yet. A line that entered the history was read with the held values.
      if (( ! _torvanel_ps0 )); then
        HISTCONTROL=${_torvanel_hc-}
        HISTIGNORE=${_torvanel_hi-}
      fi
      (( HISTCMD > ${_torvanel_hnext:-0} )) && _torvanel_apply_history_rules "$_torvanel_hnext"
      _torvanel_ps0=0
    fi
    _torvanel_marks=0
    _torvanel_urlencode "$PWD"
    printf '\e]133;D;%s\e\\' "$status"
    printf '\e]7;file://%s%s\e\\' "$host" "$_torvanel_encoded"
    if [ -n "${TORVANEL_BLOCKS-}${KAVRI_BLOCKS-}" ]; then
      if [ -n "${_torvanel_block_seen-}" ]; then
        PS1=$'\n\n'"$_torvanel_mark_b"
      else
        PS1=$'\n'"$_torvanel_mark_b"
      fi
    elif [ -z "${__TORVANEL_PS1_INJECTED-}${__KAVRI_PS1_INJECTED-}" ]; then
      PS1="$_torvanel_mark_b${PS1-}"
      __TORVANEL_PS1_INJECTED=1
    fi
    if [ -n "${_torvanel_hold_hc-}" ]; then
      _torvanel_hc=${HISTCONTROL-}
      _torvanel_hi=${HISTIGNORE-}
      HISTCONTROL=
      HISTIGNORE=
      _torvanel_hnext=$HISTCMD
    fi
    printf '\e]133;A\e\\'
    return $status
  }

  case ":${PROMPT_COMMAND-}:" in
    *:_torvanel_precmd:* | *:_kavri_precmd:*) ;;
    *) PROMPT_COMMAND="_torvanel_precmd${PROMPT_COMMAND:+;$PROMPT_COMMAND}" ;;
  esac

  # bash prints PS0 just before a command runs (4.4 and later). The mark comes from a command
  # substitution, so no backslash of it stands in the prompt string, where it would quote
  # whatever follows (a "$" of the user's PS0). The arithmetic in the subscript of an unset
  # array marks a command as seen and prints nothing.
  if (( BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] >= 4) )); then
    # PS0 puts the user's HISTCONTROL and HISTIGNORE back before the mark, so the command runs
    # with the user's own values: an assignment inside a pattern that removes all of the value
    # (bash skips the pattern of an empty value, which needs no putting back).
    _torvanel_hold_hc=1
    _torvanel_ps0=0
    _torvanel_ps0_restore='${_torvanel_noop[_torvanel_ps0=1]}${_torvanel_hc#"${HISTCONTROL:=$_torvanel_hc}"}${_torvanel_hi#"${HISTIGNORE:=$_torvanel_hi}"}'
    # The count of PS0s since the prompt, kept by the expansion itself (the mark's command
    # substitution runs in a subshell, which can read it but not change it).
    _torvanel_count_mark='${_torvanel_noop[_torvanel_marks+=1]}'
    if [ -n "${TORVANEL_BLOCKS-}${KAVRI_BLOCKS-}" ]; then
      PS0=$_torvanel_ps0_restore$_torvanel_count_mark'$(_torvanel_command_mark)${_torvanel_noop[_torvanel_block_seen=1]}'"${PS0-}"
    else
      PS0=$_torvanel_ps0_restore$_torvanel_count_mark'$(_torvanel_command_mark)'"${PS0-}"
    fi
  fi

  _torvanel_precmd
fi
:
)__";

}  // namespace torvanel::pty::scripts
