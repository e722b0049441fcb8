import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/bridge";
import { ImageViewer } from "./ImageViewer";

const images = [1, 2, 3].map((id) => ({ id, path: `/lib/${id}.jpg`, folder_id: 4, created_at: 0, modified_at: 0 }));
const box = (id: number, face_id: number) => ({
  id,
  face_id,
  image_id: 1,
  x_start: 0.1,
  y_start: 0.1,
  x_end: 0.4,
  y_end: 0.5,
});

async function flush() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

function renderViewer(extra: Partial<Parameters<typeof ImageViewer>[0]> = {}) {
  const setCurrentIndex = vi.fn();
  const onClose = vi.fn();
  const refreshImages = vi.fn();
  const props = {
    images,
    currentIndex: 0,
    setCurrentIndex,
    isOpen: true,
    onClose,
    showContextMenu: vi.fn(),
    markSelected: vi.fn(),
    refreshImages,
    folderId: 4,
    ...extra,
  };
  const view = render(<ImageViewer {...props} />);
  return { view, setCurrentIndex, onClose, refreshImages };
}

describe("ImageViewer", () => {
  it.each([
    [0, "ArrowRight", 1],
    [2, "ArrowRight", 0],
    [0, "ArrowLeft", 2],
  ])("from %i, %s moves to %i (wrapping around)", (start, key, next) => {
    installBridge({ get_image_faces: () => [] });
    const { setCurrentIndex } = renderViewer({ currentIndex: start });
    fireEvent.keyDown(document.body, { key });
    expect(setCurrentIndex).toHaveBeenCalledWith(next);
  });

  it("pulls a position beyond the list back to the last item", () => {
    installBridge({ get_image_faces: () => [] });
    const { setCurrentIndex } = renderViewer({ currentIndex: 7 });
    expect(setCurrentIndex).toHaveBeenCalledWith(2);
    expect(screen.getByText("3 / 3")).toBeTruthy();
  });

  it("closes after deleting the last item of the list, stays open otherwise", async () => {
    installBridge({ get_image_faces: () => [], "plugin:dialog|ask": () => true, delete_image: () => null });
    const last = renderViewer({ currentIndex: 2 });
    fireEvent.keyDown(document.body, { key: "Delete" });
    await flush();
    expect(last.refreshImages).toHaveBeenCalledWith(images[2]);
    expect(last.onClose).toHaveBeenCalled();
    last.view.unmount();
    const middle = renderViewer({ currentIndex: 1 });
    fireEvent.keyDown(document.body, { key: "Delete" });
    await flush();
    expect(middle.refreshImages).toHaveBeenCalledWith(images[1]);
    expect(middle.onClose).not.toHaveBeenCalled();
  });

  it("saves a new label and a removed one as one parallel add and remove", async () => {
    const bridge = installBridge({
      get_image_faces: () => [box(10, -1), box(11, 3)],
      list_faces: () => [
        { id: 3, name: "Grace" },
        { id: 5, name: "Ada" },
      ],
      add_image_to_face: () => null,
      delete_image_from_face: () => null,
    });
    renderViewer();
    await flush();
    fireEvent.click(screen.getByTitle("Toggle person bounding boxes"));
    await flush();
    expect(screen.getAllByText("Unknown")).toHaveLength(1);
    expect(document.querySelectorAll(".face-box-unknown")).toHaveLength(1);
    const [first] = screen.getAllByRole("combobox");
    fireEvent.change(first, { target: { value: "5" } });
    fireEvent.click(screen.getAllByRole("button", { name: "Remove label" })[1]);
    expect(document.querySelectorAll(".face-box-known")).toHaveLength(1);
    // Typing "i" or a space in a field neither opens the information box nor selects.
    fireEvent.keyDown(first, { key: "i" });
    expect(screen.queryByText("Path:")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Save" }));
    await flush();
    const sent = bridge.invoke.mock.calls.filter(([c]) => c === "add_image_to_face" || c === "delete_image_from_face");
    expect(sent).toEqual([
      ["add_image_to_face", { faceId: 5, imageId: 1, embeddingId: 10 }],
      ["delete_image_from_face", { faceId: 3, imageId: 1, embeddingId: 11 }],
    ]);
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("says labelling is unavailable without a folder", async () => {
    installBridge({ get_image_faces: () => [box(10, -1)], list_faces: () => [] });
    renderViewer({ folderId: undefined, images: [{ id: 1, path: "/lib/1.jpg" }] });
    await flush();
    fireEvent.click(screen.getByTitle("Toggle person bounding boxes"));
    await flush();
    expect(screen.getByText("Person labeling is unavailable for this image.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Save" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
