#include "modules/pty/scripts/scripts.hpp"

namespace torvanel::pty::scripts {

// The user's own start-up files live in TORVANEL_USER_ZDOTDIR (the user's ZDOTDIR when it
// differs from ours), else in HOME; each of ours first reads the user's file of its name.
// Each ends with ":" so that a missing user file does not leave status 1 for the first
// prompt to report.

std::string zsh_startup_file(std::string_view name) {
  const std::string file(name);
  return "# torvanel-shell-integration (zsh " + file +
         ")\n"
         "_torvanel_user_zdotdir=${TORVANEL_USER_ZDOTDIR:-${KAVRI_USER_ZDOTDIR:-$HOME}}\n"
         "[[ -f $_torvanel_user_zdotdir/" +
         file + " ]] && source \"$_torvanel_user_zdotdir/" + file +
         "\"\n"
         "unset _torvanel_user_zdotdir\n"
         ":\n";
}

const std::string_view kZshRc = R"__(# torvanel-shell-integration (zsh .zshrc)
_torvanel_user_zdotdir=${TORVANEL_USER_ZDOTDIR:-${KAVRI_USER_ZDOTDIR:-$HOME}}
[[ -f $_torvanel_user_zdotdir/.zshrc ]] && source "$_torvanel_user_zdotdir/.zshrc"
unset _torvanel_user_zdotdir

# Not exported: a nested zsh (it inherits ZDOTDIR) installs hooks of its own.
if [[ -z ${__TORVANEL_HOOKS_LOADED-} && -z ${__KAVRI_HOOKS_LOADED-} ]]; then
  typeset -g __TORVANEL_HOOKS_LOADED=1
  autoload -Uz add-zsh-hook 2>/dev/null

  typeset -g _torvanel_mark_b=$'\e]133;B\e\\'

  # Percent-encodes the bytes of $1 outside A-Z a-z 0-9 / . _ ~ - into REPLY.
  _torvanel_urlencode() {
    emulate -L zsh
    setopt no_multibyte
    local LC_ALL=C
    local s=$1 out= c
    local -i i
    for (( i = 1; i <= ${#s}; i++ )); do
      c=${s[i]}
      if [[ $c == [A-Za-z0-9/._~-] ]]; then
        out+=$c
      else
        out+=%${(l:2::0:)$(( [##16] #c ))}
      fi
    done
    REPLY=$out
  }

  _torvanel_precmd() {
    local st=$?
    emulate -L zsh
    local REPLY
    print -rn -- $'\e]133;D;'"$st"$'\e\\'
    _torvanel_urlencode "$PWD"
    print -rn -- $'\e]7;file://'"$HOST$REPLY"$'\e\\'
    if [[ -n ${TORVANEL_BLOCKS-}${KAVRI_BLOCKS-} ]]; then
      if [[ -n ${_torvanel_block_seen-} ]]; then
        PS1=$'\n\n'"%{$_torvanel_mark_b%}"
      else
        PS1=$'\n'"%{$_torvanel_mark_b%}"
      fi
      RPROMPT=
    elif [[ $PS1 != *$'\e]133;B'* ]]; then
      # Again at every prompt: a prompt that a framework rebuilds gets its mark back.
      PS1="%{$_torvanel_mark_b%}$PS1"
    fi
    print -rn -- $'\e]133;A\e\\'
  }

  _torvanel_preexec() {
    emulate -L zsh
    if [[ -n ${TORVANEL_BLOCKS-}${KAVRI_BLOCKS-} ]]; then
      typeset -g _torvanel_block_seen=1
    fi
    local cmd=${1//[[:cntrl:]]/ }
    print -rn -- $'\e]133;C;'"${cmd[1,256]}"$'\e\\'
  }

  if (( $+functions[add-zsh-hook] )); then
    add-zsh-hook precmd _torvanel_precmd
    add-zsh-hook preexec _torvanel_preexec
  fi

  # Esc f stops at the end of the word, as in other terminals, unless the user bound it.
  if (( $+widgets[emacs-forward-word] )) && [[ $(bindkey '^[f' 2>/dev/null) == *' forward-word' ]]; then
    bindkey '^[f' emacs-forward-word
  fi

  _torvanel_precmd
fi
:
)__";

}  // namespace torvanel::pty::scripts
