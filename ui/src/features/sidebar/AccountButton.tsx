// The account button at the bottom of the sidebar. Signed out it leads to the Account page;
// signed in it shows the account's picture (or initials) and first name, and opens a menu with
// the usage page, the account settings and signing out.
import { useState } from "react";
import { useStore } from "zustand";

import { Popover, PopoverContent, PopoverTrigger } from "../../kit/controls/primitives";
import { logout, useAuth, type AccountUser } from "../account";
import { openSettingsSection } from "../settings";
import { firstName, initials } from "./model";

export function AccountButton() {
  const signedIn = useStore(useAuth, (s) => s.isAuthenticated);
  const user = useStore(useAuth, (s) => s.user);
  return <div className="tv-sidebar-account">{signedIn ? <AccountMenu user={user} /> : <SignInButton />}</div>;
}

function SignInButton() {
  return (
    <button className="tv-sidebar-account-button" data-sidebar-account onClick={() => openSettingsSection("account")}>
      <span className="tv-sidebar-avatar" aria-hidden>
        ?
      </span>
      Sign in to Torvanel
      <span className="tv-sidebar-chip">Sign in</span>
    </button>
  );
}

function AccountMenu({ user }: { user: AccountUser | null }) {
  const [open, setOpen] = useState(false);
  const go = (run: () => void) => () => (setOpen(false), run());
  return (
    <Popover open={open} onOpenChange={setOpen}>
      <PopoverTrigger asChild>
        <button className="tv-sidebar-account-button" data-sidebar-account data-signed-in>
          <Avatar user={user} />
          <span className="tv-sidebar-account-name">{firstName(user?.name)}</span>
        </button>
      </PopoverTrigger>
      <PopoverContent className="tv-sidebar-menu" role="menu" side="top" align="start" data-account-menu>
        <button role="menuitem" onClick={go(() => openSettingsSection("connected-usage"))}>
          View other usages
        </button>
        <button role="menuitem" onClick={go(() => openSettingsSection("account"))}>
          Account &amp; Settings <span className="tv-muted tv-sidebar-menu-hint">ctrl+,</span>
        </button>
        <button role="menuitem" onClick={go(() => void logout())}>
          Sign Out
        </button>
      </PopoverContent>
    </Popover>
  );
}

// The account's picture; its initials when it has none or the picture does not load.
function Avatar({ user }: { user: AccountUser | null }) {
  const picture = user?.image ?? user?.avatarUrl ?? null;
  const [failed, setFailed] = useState<string | null>(null);
  if (picture && failed !== picture)
    return <img className="tv-sidebar-avatar" src={picture} alt="" onError={() => setFailed(picture)} referrerPolicy="no-referrer" />;
  return (
    <span className="tv-sidebar-avatar" aria-hidden data-initials>
      {initials(user?.name, user?.email)}
    </span>
  );
}
