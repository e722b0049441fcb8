import { invokeRaw } from "./bridge";

// The shell's native yes/no box. Destructive actions proceed only on true.
// A failure rejects to the caller and opens no error dialog.
export async function confirmNative(message: string, title: string): Promise<boolean> {
  const answer = await invokeRaw<boolean>("plugin:dialog|ask", {
    message,
    title,
    kind: "warning",
  });
  return answer === true;
}

// Asks before a deletion: true only for yes. A box that cannot be shown is
// no consent; the failure is logged and nothing is deleted.
export async function confirmDeletion(message: string, title: string): Promise<boolean> {
  try {
    return await confirmNative(message, title);
  } catch (error) {
    console.error("Failed to ask for confirmation:", error);
    return false;
  }
}
