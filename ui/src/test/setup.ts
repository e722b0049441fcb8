import { cleanup } from "@testing-library/react";
import { afterEach } from "vitest";

afterEach(() => {
  cleanup();
  delete window.__quillory;
});

// jsdom lays nothing out and has no element scrolling; pages that scroll
// their content area to the top call it all the same.
if (typeof Element.prototype.scrollTo !== "function") Element.prototype.scrollTo = () => {};
