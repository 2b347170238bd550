// The shapes of the task list's replies.
import * as z from "zod/mini";

// Six texts; `status` is "pending" when created, `createdAt` decimal milliseconds since 1970.
export const task = z.object({
  id: z.string(),
  title: z.string(),
  description: z.string(),
  status: z.string(),
  priority: z.string(),
  createdAt: z.string(),
});
export const taskList = z.array(task);
