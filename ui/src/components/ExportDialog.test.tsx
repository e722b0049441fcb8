import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/bridge";
import { designKindText, ExportDialog } from "./ExportDialog";

async function flush() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const designs = [
  { id: 4, name: "Signature", watermark_type: "text", mode: "position" },
  { id: 9, name: "Logo", watermark_type: "image", mode: "tiled" },
];

async function openDialog(onExport: (id: number | null) => Promise<unknown>, list: unknown = designs) {
  const bridge = installBridge({
    list_watermarks: () => {
      if (list instanceof Error) throw { method_name: "list_watermarks", display_message: "no", action: "" };
      return list;
    },
  });
  const onClose = vi.fn();
  const view = render(<ExportDialog title="Export Group" onExport={onExport} onClose={onClose} />);
  expect(screen.getByText("Loading watermarks...")).toBeTruthy();
  expect((screen.getByRole("button", { name: "Export" }) as HTMLButtonElement).disabled).toBe(true);
  await flush();
  return { bridge, onClose, view };
}

describe("designKindText", () => {
  it.each([
    ["text", "position", "(Text, Position)"],
    ["text", "tiled", "(Text, Tiled)"],
    ["image", "position", "(Image, Position)"],
    ["image", "tiled", "(Image, Tiled)"],
  ])("%s in %s mode reads %s", (watermark_type, mode, text) => {
    expect(designKindText({ watermark_type, mode } as never)).toBe(text);
  });
});

describe("ExportDialog", () => {
  it("offers the designs in answer order after No watermark and exports with the chosen one", async () => {
    const onExport = vi.fn(async () => null);
    const { bridge, onClose } = await openDialog(onExport);
    expect(bridge.invoke.mock.calls).toEqual([["list_watermarks", {}]]);
    const labels = [...document.querySelectorAll(".export-choice")].map((l) => l.textContent);
    expect(labels).toEqual(["No watermark", "Signature (Text, Position)", "Logo (Image, Tiled)"]);
    expect((screen.getByLabelText("No watermark") as HTMLInputElement).checked).toBe(true);
    expect(screen.queryByText("Create one")).toBeNull();
    fireEvent.click(screen.getByLabelText(/Logo/));
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    expect(screen.getByRole("button", { name: "Exporting..." })).toBeTruthy();
    await flush();
    expect(onExport).toHaveBeenCalledWith(9);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("without designs offers No watermark and the way to create one, and exports with null", async () => {
    const onExport = vi.fn(async () => null);
    await openDialog(onExport, []);
    expect(screen.getByText("No watermarks created yet.")).toBeTruthy();
    expect(screen.getByText("Create one").getAttribute("href")).toBe("/watermarks");
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    await flush();
    expect(onExport).toHaveBeenCalledWith(null);
  });

  it("after a failed listing offers only No watermark", async () => {
    await openDialog(async () => null, new Error());
    expect(document.querySelectorAll("input[type='radio']")).toHaveLength(1);
    expect(screen.getByText("No watermarks created yet.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Export" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("stays open with the same choice after a failed export", async () => {
    const onExport = vi.fn(async () => {
      throw new Error("failed");
    });
    const { onClose } = await openDialog(onExport);
    fireEvent.click(screen.getByLabelText(/Signature/));
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    await flush();
    expect(onClose).not.toHaveBeenCalled();
    expect((screen.getByLabelText(/Signature/) as HTMLInputElement).checked).toBe(true);
    expect((screen.getByRole("button", { name: "Export" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("closes on the backdrop, the close icon and Cancel, not on a click inside", async () => {
    const { onClose } = await openDialog(async () => null);
    fireEvent.click(screen.getByRole("dialog"));
    expect(onClose).not.toHaveBeenCalled();
    const backdrop = document.querySelector(".modal-backdrop")!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("does not close again when an export ends after the dialog was closed", async () => {
    let finish: (value: unknown) => void = () => {};
    const onExport = vi.fn(() => new Promise((resolve) => (finish = resolve)));
    const { onClose, view } = await openDialog(onExport);
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    view.unmount();
    await act(async () => finish(null));
    expect(onClose).not.toHaveBeenCalled();
  });
});
