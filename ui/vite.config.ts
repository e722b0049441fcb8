import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

// One HTML entry per route: pages link to each other with plain links, and
// the shell's asset lookup maps `/folder/groups` to `/folder/groups.html`.
const PAGES = [
  "index",
  "info",
  "watermarks",
  "folder",
  "folder/favorites",
  "folder/collections",
  "folder/collection",
  "folder/groups",
  "folder/group",
  "folder/faces",
  "folder/duplicates",
  "folder/reimagines",
  "404",
];

const root = decodeURIComponent(new URL(".", import.meta.url).pathname);

export default defineConfig({
  root,
  base: "/",
  plugins: [react()],
  build: {
    // The output is embedded into the program, so it must not depend on the
    // network and should stay small: no source maps, one style sheet.
    sourcemap: false,
    cssCodeSplit: false,
    rolldownOptions: {
      input: Object.fromEntries(PAGES.map((page) => [page, `${root}${page}.html`])),
    },
  },
  test: {
    environment: "jsdom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["src/test/setup.ts"],
    restoreMocks: true,
    // A page test renders the whole page; on a loaded two-core machine (the
    // suite runs beside the C++ build and tests) 5 s is too tight.
    testTimeout: 30_000,
  },
});
