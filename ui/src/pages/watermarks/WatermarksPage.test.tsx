import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { RootLayout } from "../../components/RootLayout";
import type { CreateWatermarkInput, Watermark } from "../../lib/records";
import { installBridge, type Handler } from "../../test/bridge";
import { bytesToBase64, imageFormatOf, pickedFileName } from "./watermarkModel";
import { WatermarksPage } from "./WatermarksPage";

const LIBRARY_IMAGE = "/home/u/Pictures/photo-01.jpg";
const MARK_PATH = "/home/u/Logos/Mark.PNG";
const MARK_BYTES = Array.from({ length: 3000 }, (_, i) => i % 256);

// The fourteen keys a new text design with the editor's defaults sends.
const DEFAULT_TEXT_INPUT: CreateWatermarkInput = {
  name: "Signature",
  watermark_type: "text",
  text_content: "by me",
  text_color: "#FFFFFF",
  image_data: null,
  image_format: null,
  mode: "position",
  position: "bottom_right",
  tile_spacing_x: 25,
  tile_spacing_y: 25,
  size_percent: 10,
  opacity: 80,
  rotation: 0,
  margin_percent: 5,
};

function renderPage(designs: Watermark[] = [design(1)], handlers: Record<string, Handler> = {}) {
  const bridge = installBridge({
    check_for_app_updates: () => false,
    list_watermarks: () => designs,
    get_random_preview_image: () => LIBRARY_IMAGE,
    generate_watermark_preview_from_input: () => [0xff, 0xd8, 0xff, 0xd9],
    create_watermark: (args) => ({ id: 9, ...(args.input as object) }),
    update_watermark: (args) => ({ id: args.watermarkId, ...(args.input as object) }),
    delete_watermark: () => null,
    "plugin:dialog|ask": () => true,
    "plugin:dialog|open": () => MARK_PATH,
    "plugin:fs|read_file": () => MARK_BYTES,
    ...handlers,
  });
  render(
    <RootLayout>
      <WatermarksPage />
    </RootLayout>,
  );
  return bridge;
}

const settle = () => act(async () => {});
const click = async (element: Element) => {
  await act(async () => {
    fireEvent.click(element);
  });
};
const button = (name: string | RegExp) => screen.getByRole("button", { name });
const editor = () => screen.getByRole("dialog");
const inEditor = (name: string) => within(editor()).getByRole("button", { name });
async function type(label: string, value: string) {
  await act(async () => {
    fireEvent.change(within(editor()).getAllByLabelText(label).at(-1)!, { target: { value } });
  });
}
async function slide(label: RegExp, value: number) {
  await act(async () => {
    fireEvent.change(within(editor()).getByLabelText(label), { target: { value: String(value) } });
  });
}
const card = (name: string) => screen.getByTitle(name).closest("li")!;

function design(id: number, change: Partial<Watermark> = {}): Watermark {
  return { id, ...DEFAULT_TEXT_INPUT, name: `Design ${id}`, text_content: "© Quillory", ...change };
}

describe("WatermarksPage", () => {
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(window, "alert").mockImplementation(() => {});
  });

  // Each way of saving, with the one call it makes.
  it.each<[string, Watermark[], () => Promise<void>, [string, Record<string, unknown>]]>([
    [
      "a new text design with the defaults, name trimmed and text as typed",
      [],
      async () => {
        await click(button("Create your first watermark"));
        await type("Name", "  Signature ");
        await type("Text", "by me");
      },
      ["create_watermark", { input: DEFAULT_TEXT_INPUT }],
    ],
    [
      "a tiled text design with every slider moved",
      [],
      async () => {
        await click(button("Create watermark"));
        await type("Name", "Signature");
        await type("Text", "by me");
        await type("Color", "red");
        await click(inEditor("Tiled"));
        await slide(/^Horizontal spacing/, 100);
        await slide(/^Vertical spacing/, 5);
        await slide(/^Size/, 50);
        await slide(/^Opacity/, 10);
        await slide(/^Rotation/, -45);
      },
      [
        "create_watermark",
        {
          input: {
            ...DEFAULT_TEXT_INPUT,
            text_color: "red",
            mode: "tiled",
            tile_spacing_x: 100,
            tile_spacing_y: 5,
            size_percent: 50,
            opacity: 10,
            rotation: -45,
          },
        },
      ],
    ],
    [
      "an image design from a picked file",
      [],
      async () => {
        await click(button("Create watermark"));
        await type("Name", "Logo");
        await click(inEditor("Image"));
        await click(inEditor("Select image"));
        expect(inEditor("C").getAttribute("title")).toBe("middle center");
        await click(inEditor("TL"));
        await slide(/^Margin/, 0);
      },
      [
        "create_watermark",
        {
          input: {
            ...DEFAULT_TEXT_INPUT,
            name: "Logo",
            watermark_type: "image",
            text_content: null,
            text_color: null,
            image_data: MARK_BYTES,
            image_format: "png",
            position: "top_left",
            margin_percent: 0,
          },
        },
      ],
    ],
    [
      "an image picked, then switched back to text",
      [],
      async () => {
        await click(button("Create watermark"));
        await type("Name", "Signature");
        await click(inEditor("Image"));
        await click(inEditor("Select image"));
        await click(inEditor("Text"));
        await type("Text", "by me");
      },
      ["create_watermark", { input: DEFAULT_TEXT_INPUT }],
    ],
    [
      "a stored design with margin 0 saved unchanged keeps every value",
      [design(4, { margin_percent: 0, rotation: -45, text_color: null, position: "middle_center" })],
      async () => {
        await click(within(card("Design 4")).getByRole("button", { name: "Edit" }));
      },
      [
        "update_watermark",
        {
          watermarkId: 4,
          input: {
            ...DEFAULT_TEXT_INPUT,
            name: "Design 4",
            text_content: "© Quillory",
            position: "middle_center",
            rotation: -45,
            margin_percent: 0,
          },
        },
      ],
    ],
  ])("saves %s", async (_name, designs, steps, expected) => {
    const bridge = renderPage(designs);
    await settle();
    await steps();
    const saveButton = within(editor()).getByRole("button", { name: /^(Create|Update)$/ });
    await click(saveButton);
    const saves = bridge.invoke.mock.calls.filter(([command]) => /_watermark$/.test(command));
    expect(saves).toEqual([expected]);
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it.each<[string, () => Promise<void>, string]>([
    ["a blank name", async () => type("Text", "x"), "Please enter a name for the watermark"],
    [
      "a text of spaces only",
      async () => {
        await type("Name", "N");
        await type("Text", "   ");
        expect((inEditor("Generate Preview") as HTMLButtonElement).disabled).toBe(false);
      },
      "Please enter text for the watermark",
    ],
    [
      "an image design without an image",
      async () => {
        await type("Name", "N");
        await click(inEditor("Image"));
      },
      "Please select an image for the watermark",
    ],
  ])("refuses to save %s", async (_name, steps, message) => {
    const bridge = renderPage([]);
    await settle();
    await click(button("Create watermark"));
    await steps();
    await click(inEditor("Create"));
    expect(window.alert).toHaveBeenCalledWith(message);
    expect(bridge.commands()).not.toContain("create_watermark");
    expect(editor()).toBeTruthy();
  });

  it("previews the unsaved design on the library image and shows the JPEG", async () => {
    const bridge = renderPage([]);
    await settle();
    await click(button("Create watermark"));
    const generate = inEditor("Generate Preview") as HTMLButtonElement;
    expect(generate.disabled).toBe(true);
    expect(within(editor()).getByText("Enter text, then click Generate Preview")).toBeTruthy();
    await type("Name", " Draft ");
    await type("Text", "by me");
    await click(generate);
    expect(bridge.invoke).toHaveBeenCalledWith("generate_watermark_preview_from_input", {
      imagePath: LIBRARY_IMAGE,
      input: { ...DEFAULT_TEXT_INPUT, name: " Draft " },
    });
    const image = within(editor()).getByAltText("Preview") as HTMLImageElement;
    expect(image.getAttribute("src")).toBe("data:image/jpeg;base64,/9j/2Q==");
  });

  it("keeps the last preview when a new one fails", async () => {
    let fail = false;
    renderPage([], {
      generate_watermark_preview_from_input: () => {
        if (fail) throw { display_message: "Unable to load preview image", action: "Please try again" };
        return [0xff, 0xd8];
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await settle();
    await click(button("Create watermark"));
    await type("Text", "a");
    await click(inEditor("Generate Preview"));
    fail = true;
    await click(inEditor("Generate Preview"));
    expect(screen.getByRole("alertdialog").textContent).toContain("Unable to load preview image");
    expect(within(editor()).getByAltText("Preview").getAttribute("src")).toBe("data:image/jpeg;base64,/9g=");
    expect(console.error).toHaveBeenCalledWith("Preview generation failed:", expect.anything());
  });

  it("says so when the library has no image to preview on", async () => {
    renderPage([], { get_random_preview_image: () => null });
    await settle();
    await click(button("Create watermark"));
    await type("Text", "a");
    expect((inEditor("Generate Preview") as HTMLButtonElement).disabled).toBe(true);
    expect(within(editor()).getByText("No images available for preview.")).toBeTruthy();
    expect(within(editor()).getByText("Add some images to a folder first.")).toBeTruthy();
  });

  it("names a picked image and a stored one by their size", async () => {
    renderPage([design(2, { watermark_type: "image", text_content: null, image_data: MARK_BYTES, image_format: "png" })]);
    await settle();
    await click(within(card("Design 2")).getByRole("button", { name: "Edit" }));
    expect(within(editor()).getByText("Image (3KB)")).toBeTruthy();
    await click(inEditor("Change image"));
    expect(within(editor()).getByText("Mark.PNG (3KB)")).toBeTruthy();
  });

  it("alerts when the picked file cannot be read and keeps the image", async () => {
    renderPage([], {
      "plugin:fs|read_file": () => {
        throw "forbidden path";
      },
    });
    vi.spyOn(console, "error").mockImplementation(() => {});
    await settle();
    await click(button("Create watermark"));
    await click(inEditor("Image"));
    await click(inEditor("Select image"));
    expect(window.alert).toHaveBeenCalledWith("Failed to read the selected image file. Please try another image.");
    expect(inEditor("Select image")).toBeTruthy();
  });

  it("asks for the image with the Images filter", async () => {
    const bridge = renderPage([]);
    await settle();
    await click(button("Create watermark"));
    await click(inEditor("Image"));
    await click(inEditor("Select image"));
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:dialog|open", {
      options: { multiple: false, filters: [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif"] }] },
    });
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:fs|read_file", { path: MARK_PATH });
  });

  it("shows each design's badges and placement summary", async () => {
    renderPage([
      design(1, { name: "Corner <b>mark</b>" }),
      design(2, { watermark_type: "image", text_content: null, mode: "tiled", tile_spacing_x: 30, tile_spacing_y: 40, rotation: -45 }),
    ]);
    await settle();
    const lines = (name: string) =>
      [...card(name).querySelectorAll(".badge, .watermark-card-lines p")].map((e) => e.textContent);
    expect(lines("Corner <b>mark</b>")).toEqual([
      "Text",
      "Position",
      'Text: "© Quillory"',
      "Position: Bottom Right",
      "Size: 10% | Opacity: 80%",
    ]);
    expect(lines("Design 2")).toEqual(["Image", "Tiled", "Spacing: 30% x 40%", "Size: 10% | Opacity: 80% | Rotation: -45°"]);
    expect(document.querySelector("b")).toBeNull();
  });

  it("deletes a design after yes and reloads, and does nothing after no", async () => {
    let answer = false;
    const bridge = renderPage([design(3, { name: 'Say "hi"' })], { "plugin:dialog|ask": () => answer });
    await settle();
    const remove = () => click(within(card('Say "hi"')).getByRole("button", { name: "Delete" }));
    await remove();
    expect(bridge.commands()).not.toContain("delete_watermark");
    answer = true;
    await remove();
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:dialog|ask", {
      message: 'Are you sure you want to delete the watermark "Say "hi""?',
      title: "Delete Watermark",
      kind: "warning",
    });
    expect(bridge.invoke).toHaveBeenCalledWith("delete_watermark", { watermarkId: 3 });
    expect(bridge.commands().filter((c) => c === "list_watermarks")).toHaveLength(2);
  });

  it("reloads after the editor is cancelled without saving", async () => {
    const bridge = renderPage([]);
    await settle();
    expect(screen.getByText("No watermarks created yet")).toBeTruthy();
    await click(button("Create your first watermark"));
    await type("Name", "Unsaved");
    await click(inEditor("Cancel"));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(bridge.commands().filter((c) => /_watermark$/.test(c))).toEqual([]);
    expect(bridge.commands().filter((c) => c === "list_watermarks")).toHaveLength(2);
  });

  it("keeps the editor and its values when saving fails", async () => {
    renderPage([], {
      create_watermark: () => {
        throw { display_message: "Unable to create watermark", action: "Please try again or restart the application" };
      },
    });
    await settle();
    await click(button("Create watermark"));
    await type("Name", "Kept");
    await type("Text", "t");
    await click(inEditor("Create"));
    expect(screen.getByRole("alertdialog").textContent).toContain("Unable to create watermark");
    expect((within(editor()).getByLabelText("Name") as HTMLInputElement).value).toBe("Kept");
    expect((inEditor("Create") as HTMLButtonElement).disabled).toBe(false);
  });
});

describe("watermark helpers", () => {
  it.each([
    ["/home/u/Logos/Mark.PNG", "Mark.PNG", "png"],
    ["C:\\Logos\\mark.webp", "mark.webp", "webp"],
    ["/home/u/v1.2/logo", "logo", "png"],
    ["/home/u/logo.", "logo.", "png"],
  ])("%s is named %s with format %s", (path, name, format) => {
    expect([pickedFileName(path), imageFormatOf(path)]).toEqual([name, format]);
  });

  it("encodes more bytes than one slice holds", () => {
    const bytes = Array.from({ length: 20_000 }, (_, i) => (i * 7) % 256);
    expect(bytesToBase64(bytes)).toBe(btoa(String.fromCharCode(...bytes)));
  });
});
