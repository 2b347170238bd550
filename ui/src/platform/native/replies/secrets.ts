// The shapes of the keyring commands' replies.
import * as z from "zod/mini";

// The stored secret, or null when the keyring has none for the account.
export const secret = z.nullable(z.string());
// One secret or null per account asked for, in that order.
export const secrets = z.array(z.nullable(z.string()));
