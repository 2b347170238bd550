// The shapes of the launch commands' replies: what the command line handed over, given out once.
import * as z from "zod/mini";

// The folder the program was started in, or null once it was taken.
export const launchDir = z.nullable(z.string());
// The files named on the command line; empty once they were taken.
export const launchFiles = z.array(z.string());
