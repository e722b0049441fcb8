import type { ReactNode } from "react";
import { ErrorProvider } from "./ErrorProvider";
import { UpdateBanner } from "./UpdateBanner";
import "../styles.css";

// Every page renders inside this: the error dialog for failed commands and
// the update notice. Links are full page loads, so it mounts anew per page.
export function RootLayout({ children }: { children: ReactNode }) {
  return (
    <ErrorProvider>
      {children}
      <UpdateBanner />
    </ErrorProvider>
  );
}
