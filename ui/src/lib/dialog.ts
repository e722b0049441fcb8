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
