#include "modules/pty/scripts/scripts.hpp"

namespace torvanel::pty::scripts {

const std::string_view kFishConf = R"__(# torvanel-shell-integration (fish)
# Every fish session of the user reads this file; it acts only in the program's terminals.
if set -q TORVANEL_TERMINAL; or set -q KAVRI_TERMINAL
if not set -q __TORVANEL_HOOKS_LOADED; and not set -q __KAVRI_HOOKS_LOADED
    set -g __TORVANEL_HOOKS_LOADED 1

    # A greeting defined later in the user's configuration wins.
    function fish_greeting
    end

    set -g __TORVANEL_HOST (uname -n 2>/dev/null)
    or set -g __TORVANEL_HOST localhost
    test -n "$__TORVANEL_HOST"; or set -g __TORVANEL_HOST localhost

    function __torvanel_urlencode_path
        set -l parts
        for part in (string split -- / $argv[1])
            if test -n "$part"
                set -a parts (string escape --style=url -- $part)
            else
                set -a parts ''
            end
        end
        string join -- / $parts
    end

    function __torvanel_capture_user_prompt
        if functions -q fish_prompt
            if not string match -q -- '*__torvanel_user_prompt*' (functions fish_prompt)
                functions -e __torvanel_user_prompt
                functions -c fish_prompt __torvanel_user_prompt
            end
        end
    end

    function __torvanel_status
        return $argv[1]
    end

    function __torvanel_install_prompt
        __torvanel_capture_user_prompt
        if set -q TORVANEL_BLOCKS; or set -q KAVRI_BLOCKS
            function fish_right_prompt
            end
            function fish_greeting
            end
        end
        function fish_prompt
            set -l last_status $status
            printf '\e]133;D;%s\e\\' $last_status
            printf '\e]7;file://%s%s\e\\' $__TORVANEL_HOST (__torvanel_urlencode_path $PWD)
            printf '\e]133;A\e\\'
            if set -q TORVANEL_BLOCKS; or set -q KAVRI_BLOCKS
                if set -q __torvanel_block_seen
                    printf '\n\n'
                else
                    printf '\n'
                end
                printf '\e]133;B\e\\'
                return
            end
            if functions -q __torvanel_user_prompt
                __torvanel_status $last_status
                __torvanel_user_prompt
            else
                printf '%s > ' (prompt_pwd)
            end
            printf '\e]133;B\e\\'
        end
    end

    function __torvanel_preexec --on-event fish_preexec
        set -g __torvanel_block_seen 1
        set -l command (string replace -ra -- '[\x00-\x1f\x7f]' ' ' $argv[1])
        printf '\e]133;C;%s\e\\' (string sub -l 256 -- "$command")
    end

    __torvanel_install_prompt
end
end
)__";

}  // namespace torvanel::pty::scripts
