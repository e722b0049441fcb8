import { StrictMode, type ReactNode } from "react";
import { createRoot } from "react-dom/client";
import { RootLayout } from "./RootLayout";

// Entry of every HTML page: replaces the "Loading..." placeholder.
export function mountPage(page: ReactNode): void {
  const root = document.getElementById("root");
  if (!root) throw new Error("The page has no root element");
  createRoot(root).render(
    <StrictMode>
      <RootLayout>{page}</RootLayout>
    </StrictMode>,
  );
}
