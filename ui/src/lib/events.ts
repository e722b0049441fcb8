// Events the back end sends to the page (for example `download-progress`).

import { invokeRaw, transformCallback } from "./bridge";

export type Unlisten = () => Promise<void>;

export async function listen<T>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  const callback = transformCallback((payload) => handler(payload as T));
  const eventId = await invokeRaw<number>("plugin:event|listen", { event, handler: callback });
  return async () => {
    await invokeRaw("plugin:event|unlisten", { event, eventId });
  };
}
