#include "modules/pty/scripts/scripts.hpp"

namespace torvanel::pty::scripts {

namespace {

const std::string_view kProfile = R"__(# torvanel-shell-integration (powershell)
if ($global:__TORVANEL_HOOKS_LOADED -or $global:__KAVRI_HOOKS_LOADED) { return }
$global:__TORVANEL_HOOKS_LOADED = $true

try {
    $__torvanelUtf8 = New-Object System.Text.UTF8Encoding $false
    [Console]::InputEncoding = $__torvanelUtf8
    [Console]::OutputEncoding = $__torvanelUtf8
    $global:OutputEncoding = $__torvanelUtf8
} catch {}

if (Test-Path Function:\prompt) {
    Copy-Item Function:\prompt Function:\global:__torvanel_user_prompt -Force
}

function global:__torvanel_osc([string]$payload) {
    return "$([char]27)]$payload$([char]27)\"
}

# Percent-encodes the UTF-8 bytes of the text outside A-Z a-z 0-9 / . _ ~ -.
function global:__torvanel_urlencode([string]$text) {
    $builder = New-Object System.Text.StringBuilder
    foreach ($b in [System.Text.Encoding]::UTF8.GetBytes($text)) {
        $c = [char]$b
        if (($b -ge 0x41 -and $b -le 0x5A) -or ($b -ge 0x61 -and $b -le 0x7A) -or ($b -ge 0x30 -and $b -le 0x39) -or
            $c -eq '/' -or $c -eq '.' -or $c -eq '_' -or $c -eq '~' -or $c -eq '-') {
            [void]$builder.Append($c)
        } else {
            [void]$builder.Append('%').Append($b.ToString('X2'))
        }
    }
    return $builder.ToString()
}

# The line editor may finish loading after the profile: wrap it once it is there.
function global:__torvanel_install_readline {
    if ($global:__torvanel_readline_done) { return }
    if (-not (Test-Path Function:\PSConsoleHostReadLine)) { return }
    $global:__torvanel_readline_done = $true
    Copy-Item Function:\PSConsoleHostReadLine Function:\global:__torvanel_user_readline -Force
    function global:PSConsoleHostReadLine {
        try {
            $line = __torvanel_user_readline
        } catch {
            Copy-Item Function:\__torvanel_user_readline Function:\global:PSConsoleHostReadLine -Force
            return ''
        }
        try {
            if ($line -is [string] -and -not [string]::IsNullOrWhiteSpace($line)) {
                $global:__torvanel_block_seen = $true
                $clean = [regex]::Replace($line, '[\x00-\x1F\x7F]', ' ')
                if ($clean.Length -gt 256) { $clean = $clean.Substring(0, 256) }
                [Console]::Write((__torvanel_osc "133;C;$clean"))
            }
        } catch {}
        return $line
    }
}

function global:prompt {
    $ok = $?
    __torvanel_install_readline
    if ($null -ne $global:LASTEXITCODE) {
        $status = $global:LASTEXITCODE
    } elseif ($ok) {
        $status = 0
    } else {
        $status = 1
    }
    $d = __torvanel_osc "133;D;$status"
    $a = __torvanel_osc '133;A'
    $b = __torvanel_osc '133;B'
    $cwd = ''
    $location = Get-Location
    if ($location.Provider.Name -eq 'FileSystem') {
        $path = $location.ProviderPath -replace '\\', '/'
        if ($path -match '^[A-Za-z]:') { $path = '/' + $path }
        $cwd = __torvanel_osc ("7;file://" + [System.Environment]::MachineName + (__torvanel_urlencode $path))
    }
    $blocks = $env:TORVANEL_BLOCKS -or $env:KAVRI_BLOCKS
    if ($blocks) {
        $global:LASTEXITCODE = $status
        $gap = if ($global:__torvanel_block_seen) { "`n`n" } else { "`n" }
        return "$d$a$cwd$gap$b"
    }
    $user = ''
    try {
        if (Test-Path Function:\__torvanel_user_prompt) { $user = __torvanel_user_prompt }
        else { $user = "PS $($executionContext.SessionState.Path.CurrentLocation)> " }
    } catch {
        $user = "PS $($executionContext.SessionState.Path.CurrentLocation)> "
    }
    $global:LASTEXITCODE = $status
    return "$d$a$cwd$user$b"
}
)__";

}  // namespace

std::string powershell_profile() {
  std::string text;
  text.reserve(kProfile.size() + kProfile.size() / 16);
  for (char c : kProfile) {
    if (c == '\n') text += '\r';
    text += c;
  }
  return text;
}

}  // namespace torvanel::pty::scripts
