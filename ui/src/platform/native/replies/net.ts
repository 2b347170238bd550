// The shapes of the network probes' replies.
import * as z from "zod/mini";

// The HTTP status a server answered with.
export const httpStatus = z.number();
