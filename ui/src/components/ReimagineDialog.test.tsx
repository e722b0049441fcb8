import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/bridge";
import { ReimagineDialog, REIMAGINE_FAILED } from "./ReimagineDialog";

const image = { id: 7, path: "/lib/cat.jpg" };
const versions = [1, 2, 3].map((id) => ({ id, image_id: 7, prompt: `v${id}`, image_path: `/lib/_reimagines/7/${id}.webp` }));

const shown = () => (document.querySelector(".reimagine-picture") as HTMLImageElement).getAttribute("alt");

async function flush() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function renderDialog(list = versions, startIndex = 0) {
  const onClose = vi.fn();
  render(<ReimagineDialog image={image} sourceReimagines={list} startIndex={startIndex} isOpen onClose={onClose} />);
  return { onClose };
}

describe("ReimagineDialog", () => {
  it("wraps around the source image and its versions", () => {
    installBridge({});
    renderDialog();
    expect(shown()).toBe("/lib/cat.jpg");
    expect(screen.getByText("<Original image>")).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "ArrowLeft" });
    expect(shown()).toBe("/lib/_reimagines/7/3.webp");
    expect(screen.getByText("v3")).toBeTruthy();
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    expect(shown()).toBe("/lib/cat.jpg");
  });

  it("has no arrows for a source without versions", () => {
    installBridge({});
    renderDialog([]);
    expect(screen.queryByLabelText("Next image")).toBeNull();
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    expect(shown()).toBe("/lib/cat.jpg");
  });

  it("leaves arrow keys typed in the prompt to the text", () => {
    installBridge({});
    renderDialog();
    fireEvent.keyDown(document.getElementById("reimagine-prompt")!, { key: "ArrowRight" });
    expect(shown()).toBe("/lib/cat.jpg");
  });

  it("re-imagines the shown version once however often Enter is pressed, and shows the new one", async () => {
    let answer: (path: string) => void = () => {};
    const bridge = installBridge({ reimagine: () => new Promise((resolve) => (answer = resolve)) });
    renderDialog(versions, 2);
    const prompt = document.getElementById("reimagine-prompt")!;
    fireEvent.change(prompt, { target: { value: "in snow" } });
    fireEvent.change(screen.getByLabelText("Aspect ratio"), { target: { value: "16:9" } });
    fireEvent.keyDown(prompt, { key: "Enter" });
    fireEvent.keyDown(prompt, { key: "Enter" });
    expect(bridge.invoke.mock.calls.filter(([c]) => c === "reimagine")).toEqual([
      [
        "reimagine",
        {
          prompt: "in snow",
          inputImagePath: "/lib/_reimagines/7/2.webp",
          imageId: 7,
          rewrite: true,
          reimagineAspectRatio: "16:9",
        },
      ],
    ]);
    await act(async () => answer("/lib/_reimagines/7/new.webp"));
    await flush();
    expect(shown()).toBe("/lib/_reimagines/7/new.webp");
    expect(screen.getByText("in snow")).toBeTruthy();
    expect((prompt as HTMLInputElement).value).toBe("");
  });

  it("shows the red line when the service fails and keeps the prompt", async () => {
    installBridge({
      reimagine: () => {
        throw { method_name: "reimagine", display_message: "x", action: "" };
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    renderDialog();
    const prompt = document.getElementById("reimagine-prompt") as HTMLInputElement;
    fireEvent.change(prompt, { target: { value: "sunset" } });
    fireEvent.click(screen.getByRole("button", { name: "Reimagine" }));
    await flush();
    expect(screen.getByText(REIMAGINE_FAILED)).toBeTruthy();
    expect(prompt.value).toBe("sunset");
  });

  it.each([
    [false, 0],
    [true, 1],
  ])("Escape while a request runs asks first; answering %s closes %i time(s)", async (yes, closes) => {
    const bridge = installBridge({ reimagine: () => new Promise(() => {}), "plugin:dialog|ask": () => yes });
    const { onClose } = renderDialog();
    fireEvent.click(screen.getByRole("button", { name: "Reimagine" }));
    fireEvent.keyDown(document.body, { key: "Escape" });
    await flush();
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:dialog|ask", {
      message: "Are you sure you want to close the window? This will cancel the current reimagine.",
      title: "Close Reimagine",
      kind: "warning",
    });
    expect(onClose).toHaveBeenCalledTimes(closes);
  });
});
