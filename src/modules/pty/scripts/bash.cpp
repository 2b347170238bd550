#include "modules/pty/scripts/scripts.hpp"

namespace torvanel::pty::scripts {

const std::string_view bash_rc = R"__(# torvanel-shell-integration (bash)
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

  _torvanel_precmd() {
    local status=$?
    local host=${HOSTNAME:-$(uname -n 2>/dev/null)}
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
    printf '\e]133;A\e\\'
    return $status
  }

  case ":${PROMPT_COMMAND-}:" in
    *:_torvanel_precmd:* | *:_kavri_precmd:*) ;;
    *) PROMPT_COMMAND="_torvanel_precmd${PROMPT_COMMAND:+;$PROMPT_COMMAND}" ;;
  esac

  # bash prints PS0 just before a command runs (4.4 and later). The terminator's backslash
  # comes from a variable: a backslash written into a prompt string would quote whatever
  # follows it (a "$" of the user's PS0). The arithmetic in the subscript of an unset array
  # marks a command as seen and prints nothing.
  _torvanel_bs='\'
  if (( BASH_VERSINFO[0] > 4 || (BASH_VERSINFO[0] == 4 && BASH_VERSINFO[1] >= 4) )); then
    if [ -n "${TORVANEL_BLOCKS-}${KAVRI_BLOCKS-}" ]; then
      PS0=$'\e]133;C\e''${_torvanel_bs}${_torvanel_noop[_torvanel_block_seen=1]}'"${PS0-}"
    else
      PS0=$'\e]133;C\e''${_torvanel_bs}'"${PS0-}"
    fi
  fi

  _torvanel_precmd
fi
:
)__";

}  // namespace torvanel::pty::scripts
