import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RootLayout } from "../../components/RootLayout";
import type { AppSettings, Folder, LocalModelStatus } from "../../lib/records";
import { installBridge, type Handler } from "../../test/bridge";
import { HomePage } from "./HomePage";

const HOME = "/home/u";

function folder(id: number, change: Partial<Folder> = {}): Folder {
  return {
    id,
    path: `${HOME}/Pictures ${id}`,
    indexing_status: "ready",
    images_count: 120,
    videos_count: 4,
    indexed_count: 118,
    check_interval: 60,
    to_optimize: false,
    max_side_size: 1920,
    detect_faces: false,
    non_repeating_groups: false,
    ...change,
  };
}

interface BackendSetup {
  folders?: Folder[];
  settings?: AppSettings;
  model?: LocalModelStatus;
  picked?: string | null;
  confirm?: boolean;
  handlers?: Record<string, Handler>;
}

// A back end holding folders, settings and model state the way the real one
// answers them.
function renderHome(setup: BackendSetup = {}) {
  const state = {
    folders: setup.folders ?? [folder(1), folder(2, { indexing_status: "processing" })],
    settings: setup.settings ?? { use_local_search: false, gallery_size: "md" },
    model: setup.model ?? { text_encoder_loaded: false, tokenizer_loaded: false, model_files_exist: false },
  };
  const bridge = installBridge({
    check_for_app_updates: () => false,
    list_folders: () => state.folders,
    get_user_info: () => ({ images_indexed: 1234, videos_indexed: 56 }),
    get_local_model_status: () => state.model,
    get_app_settings: () => state.settings,
    update_app_settings: (args) => {
      state.settings = { use_local_search: args.useLocalSearch as boolean, gallery_size: args.gallerySize as string };
      return null;
    },
    add_folder: (args) => {
      const added = folder(3, { path: args.folderPath as string, indexing_status: "processing" });
      state.folders = [...state.folders, added];
      return added;
    },
    update_folder_settings: () => null,
    refresh_folder: () => null,
    delete_folder: (args) => {
      state.folders = state.folders.filter((f) => f.id !== args.folderId);
      return null;
    },
    download_local_model: () => {
      state.model = { text_encoder_loaded: true, tokenizer_loaded: true, model_files_exist: true };
      return null;
    },
    "plugin:path|resolve_directory": () => HOME,
    "plugin:dialog|open": () => (setup.picked === undefined ? `${HOME}/Pictures new` : setup.picked),
    "plugin:dialog|ask": () => setup.confirm ?? true,
    "plugin:event|listen": () => 1,
    "plugin:event|unlisten": () => null,
    ...setup.handlers,
  });
  const view = render(
    <RootLayout>
      <HomePage />
    </RootLayout>,
  );
  return { bridge, state, view };
}

const settle = () => act(async () => {});
const click = async (element: Element) => {
  await act(async () => {
    fireEvent.click(element);
  });
};
const button = (name: string) => screen.getByRole("button", { name });
const card = (path: string) => screen.getByText(path).closest("li")!;
const folderDialog = () => screen.queryByRole("dialog", { name: "Folder settings" });
const openAppSettings = () =>
  click(within(document.querySelector<HTMLElement>(".home-corner-right")!).getByRole("button", { name: "Settings" }));
const appDialog = () => screen.getByRole("dialog", { name: "App Settings" });

async function change(label: string, value: string) {
  await act(async () => {
    fireEvent.change(within(folderDialog()!).getByLabelText(label), { target: { value } });
  });
}

describe("HomePage", () => {
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(window, "alert").mockImplementation(() => {});
  });

  // Every action with the calls it makes, in order, after the page loaded.
  it.each<[string, BackendSetup, () => Promise<void>, Array<[string, Record<string, unknown>]>]>([
    [
      "adding a picked folder with the defaults",
      {},
      async () => {
        await click(button("Add folder"));
        await click(button("Save"));
      },
      [
        ["plugin:path|resolve_directory", { directory: "home" }],
        ["plugin:dialog|open", { options: { directory: true, multiple: false, defaultPath: HOME } }],
        ["add_folder", { folderPath: `${HOME}/Pictures new`, toOptimize: false, detectFaces: false, maxSideSize: 1920 }],
        ["list_folders", {}],
      ],
    ],
    [
      "adding with optimisation, faces and a size typed as 12.7",
      {},
      async () => {
        await click(button("Add folder"));
        await click(screen.getByLabelText("Optimize images"));
        await change("Max side size (pixels)", "12.7");
        await click(screen.getByLabelText("Detect faces"));
        await click(button("Save"));
      },
      [
        ["plugin:path|resolve_directory", { directory: "home" }],
        ["plugin:dialog|open", { options: { directory: true, multiple: false, defaultPath: HOME } }],
        ["add_folder", { folderPath: `${HOME}/Pictures new`, toOptimize: true, detectFaces: true, maxSideSize: 12 }],
        ["list_folders", {}],
      ],
    ],
    [
      "a cancelled picker opens no dialog",
      { picked: null },
      async () => {
        await click(button("Add folder"));
        expect(folderDialog()).toBeNull();
      },
      [
        ["plugin:path|resolve_directory", { directory: "home" }],
        ["plugin:dialog|open", { options: { directory: true, multiple: false, defaultPath: HOME } }],
      ],
    ],
    [
      "changing a folder's path and options",
      { folders: [folder(7, { to_optimize: true, max_side_size: 800 })] },
      async () => {
        await click(within(card(`${HOME}/Pictures 7`)).getByRole("button", { name: "Settings" }));
        await change("Folder path", "/mnt/photos");
        await click(screen.getByLabelText("Non-repeating groups"));
        await change("Max side size (pixels)", "-5");
        await click(button("Save"));
      },
      [
        [
          "update_folder_settings",
          {
            folderId: 7,
            maxSideSize: -5,
            toOptimize: true,
            folderPath: "/mnt/photos",
            detectFaces: false,
            nonRepeatingGroups: true,
          },
        ],
        ["list_folders", {}],
      ],
    ],
    [
      "saving a cleared size is refused before any call",
      {},
      async () => {
        await click(within(card(`${HOME}/Pictures 1`)).getByRole("button", { name: "Settings" }));
        await change("Max side size (pixels)", "");
        await click(button("Save"));
        expect(window.alert).toHaveBeenCalledWith("Max side size must be a number");
        expect(folderDialog()).not.toBeNull();
      },
      [],
    ],
    [
      "refreshing a folder reloads the list",
      {},
      async () => {
        await click(within(card(`${HOME}/Pictures 2`)).getByRole("button", { name: "Refresh folder" }));
      },
      [
        ["refresh_folder", { folderId: 2 }],
        ["list_folders", {}],
      ],
    ],
    [
      "deleting a folder after yes",
      {},
      async () => {
        await click(within(card(`${HOME}/Pictures 1`)).getByRole("button", { name: "Delete folder" }));
        expect(screen.queryByText(`${HOME}/Pictures 1`)).toBeNull();
      },
      [
        [
          "plugin:dialog|ask",
          { message: "Are you sure you want to delete this folder?", title: "Folder deletion", kind: "warning" },
        ],
        ["delete_folder", { folderId: 1 }],
      ],
    ],
    [
      "a folder deletion answered no",
      { confirm: false },
      async () => {
        await click(within(card(`${HOME}/Pictures 1`)).getByRole("button", { name: "Delete folder" }));
        expect(screen.getByText(`${HOME}/Pictures 1`)).toBeTruthy();
      },
      [
        [
          "plugin:dialog|ask",
          { message: "Are you sure you want to delete this folder?", title: "Folder deletion", kind: "warning" },
        ],
      ],
    ],
    [
      "switching local search on once the model files exist",
      { model: { text_encoder_loaded: true, tokenizer_loaded: true, model_files_exist: true } },
      async () => {
        await openAppSettings();
        await click(within(appDialog()).getByRole("checkbox"));
      },
      [["update_app_settings", { useLocalSearch: true, gallerySize: "md" }]],
    ],
    [
      "moving the gallery size slider saves once per position",
      { settings: { use_local_search: true, gallery_size: "md" } },
      async () => {
        await openAppSettings();
        const slider = within(appDialog()).getByRole("slider");
        await act(async () => {
          fireEvent.change(slider, { target: { value: "3" } });
        });
        await act(async () => {
          fireEvent.change(slider, { target: { value: "0" } });
        });
      },
      [
        ["update_app_settings", { useLocalSearch: true, gallerySize: "lg" }],
        ["update_app_settings", { useLocalSearch: true, gallerySize: "xs" }],
      ],
    ],
    [
      "downloading the local model, then asking its status",
      {},
      async () => {
        await openAppSettings();
        await click(button("Download local model (~400MB)"));
      },
      [
        ["download_local_model", {}],
        ["get_local_model_status", {}],
      ],
    ],
  ])("%s", async (_name, setup, steps, expected) => {
    const { bridge } = renderHome(setup);
    await settle();
    const before = bridge.invoke.mock.calls.length;
    await steps();
    await settle();
    expect(bridge.invoke.mock.calls.slice(before)).toEqual(expected);
  });

  it("shows the counts line and one card per folder with its counters, link and status", async () => {
    renderHome({
      folders: [
        folder(1),
        folder(2, { indexing_status: "processing" }),
        folder(3, { indexing_status: "failed" }),
        folder(4, { indexing_status: "indexing started" }),
      ],
    });
    await settle();
    expect(screen.getByText(/^Indexed/).textContent).toBe("Indexed 1234 images, 56 videos");
    const first = card(`${HOME}/Pictures 1`);
    expect(within(first).getByText("120 images, 4 videos, 118 indexed")).toBeTruthy();
    expect(within(first).getByRole("link").getAttribute("href")).toBe("/folder?id=1");
    const tones = [1, 2, 3, 4].map((id) => card(`${HOME}/Pictures ${id}`).querySelector(".status-pill")!.className);
    expect(tones).toEqual([
      "status-pill status-ready",
      "status-pill status-processing",
      "status-pill status-problem",
      "status-pill status-problem",
    ]);
    expect(screen.getByRole("link", { name: "Watermarks" }).getAttribute("href")).toBe("/watermarks");
    expect(screen.getByRole("link", { name: "App info" }).getAttribute("href")).toBe("/info");
  });

  it("shows only the buttons when there is no folder", async () => {
    renderHome({ folders: [] });
    await settle();
    expect(screen.queryByRole("list")).toBeNull();
    expect(button("Add folder")).toBeTruthy();
  });

  it("renders a path as text, never as markup", async () => {
    const path = `${HOME}/<img src=x onerror=alert(1)>`;
    renderHome({ folders: [folder(1, { path })] });
    await settle();
    expect(screen.getByText(path).tagName).toBe("SPAN");
    expect(document.querySelector("img")).toBeNull();
  });

  it("keeps the dialog and its values when the back end refuses the folder", async () => {
    renderHome({
      handlers: {
        add_folder: () => {
          throw {
            method_name: "add_folder",
            display_message: "This folder is already being managed by the application",
            action: "Choose a different folder or use the existing one",
          };
        },
      },
    });
    await settle();
    await click(button("Add folder"));
    await click(screen.getByLabelText("Detect faces"));
    await click(button("Save"));
    expect(screen.getByRole("alertdialog").textContent).toContain("already being managed");
    expect(folderDialog()).not.toBeNull();
    expect((screen.getByLabelText("Detect faces") as HTMLInputElement).checked).toBe(true);
  });

  it("throws away changes closed with the backdrop and reopens from the stored values", async () => {
    renderHome({ folders: [folder(1, { to_optimize: true, max_side_size: 800 })] });
    await settle();
    const settings = within(card(`${HOME}/Pictures 1`)).getByRole("button", { name: "Settings" });
    await click(settings);
    await change("Max side size (pixels)", "100");
    // A drag that ends outside the dialog is no click on the backdrop.
    const backdrop = folderDialog()!.parentElement!;
    fireEvent.mouseDown(folderDialog()!);
    await click(backdrop);
    expect(folderDialog()).not.toBeNull();
    fireEvent.mouseDown(backdrop);
    await click(backdrop);
    expect(folderDialog()).toBeNull();
    await click(settings);
    expect((screen.getByLabelText("Max side size (pixels)") as HTMLInputElement).value).toBe("800");
  });

  it("locks the fields an added folder cannot take and the size while not optimising", async () => {
    renderHome();
    await settle();
    await click(button("Add folder"));
    const field = (label: string) => screen.getByLabelText(label) as HTMLInputElement;
    expect([field("Folder path").disabled, field("Non-repeating groups").disabled]).toEqual([true, true]);
    expect(field("Max side size (pixels)").disabled).toBe(true);
    await click(field("Optimize images"));
    expect(field("Max side size (pixels)").disabled).toBe(false);
  });

  it.each<[string, boolean, boolean, boolean]>([
    // name, use_local_search, model_files_exist, box disabled
    ["off without model files", false, false, true],
    ["on without model files (can be switched off)", true, false, false],
    ["off with model files", false, true, false],
  ])("local search box %s", async (_name, useLocal, filesExist, disabled) => {
    renderHome({
      settings: { use_local_search: useLocal, gallery_size: "md" },
      model: { text_encoder_loaded: false, tokenizer_loaded: false, model_files_exist: filesExist },
    });
    await settle();
    await openAppSettings();
    const box = within(appDialog()).getByRole("checkbox") as HTMLInputElement;
    expect([box.checked, box.disabled]).toEqual([useLocal, disabled]);
  });

  it("shows the model state once the files exist", async () => {
    renderHome({ model: { text_encoder_loaded: false, tokenizer_loaded: true, model_files_exist: true } });
    await settle();
    await openAppSettings();
    expect(screen.getByText("Model files exist but not loaded. Restart the app to load.")).toBeTruthy();
    expect(screen.queryByRole("button", { name: /Download local model/ })).toBeNull();
  });

  it("puts a stored size that is no preset at the lowest position", async () => {
    renderHome({ settings: { use_local_search: false, gallery_size: "huge" } });
    await settle();
    await openAppSettings();
    expect((within(appDialog()).getByRole("slider") as HTMLInputElement).value).toBe("0");
  });

  it("keeps the stored settings when saving them fails", async () => {
    renderHome({
      handlers: {
        update_app_settings: () => {
          throw { display_message: "Could not save app setting", action: "" };
        },
      },
    });
    await settle();
    await openAppSettings();
    const slider = within(appDialog()).getByRole("slider") as HTMLInputElement;
    await act(async () => {
      fireEvent.change(slider, { target: { value: "3" } });
    });
    expect(slider.value).toBe("2");
  });

  it("shows each file's download progress and brings the button back after a failure", async () => {
    let fail: (error: unknown) => void = () => {};
    const { bridge } = renderHome({
      handlers: {
        download_local_model: () => new Promise((_resolve, reject) => (fail = reject)),
      },
    });
    await settle();
    const listener = bridge.invoke.mock.calls.find(([command]) => command === "plugin:event|listen")!;
    expect(listener[1].event).toBe("download-progress");
    const send = (filename: string, downloaded: number, total: number) =>
      act(async () => {
        bridge.runCallback(listener[1].handler as number, { downloaded, filename, status: "downloading", total });
      });

    await openAppSettings();
    await click(button("Download local model (~400MB)"));
    const downloadButton = () => screen.getByRole("button", { name: /^Download/ }) as HTMLButtonElement;
    expect(downloadButton().disabled).toBe(true);
    expect(downloadButton().textContent).toBe("Downloading...");
    await send("vexla_text_encoder.onnx", 1005, 2000);
    expect(downloadButton().textContent).toBe("Downloading...(50%)");
    await send("tokenizer.json", 10, 1000);
    expect(downloadButton().textContent).toBe("Downloading...(1%)");
    await send("tokenizer.json", 10, 0);
    expect(downloadButton().textContent).toBe("Downloading...");

    await act(async () => fail({ display_message: "Download interrupted", action: "" }));
    expect(downloadButton().textContent).toBe("Download local model (~400MB)");
    expect(downloadButton().disabled).toBe(false);
  });

  describe("polling", () => {
    beforeEach(() => vi.useFakeTimers());
    afterEach(() => vi.useRealTimers());

    it("reloads folders and counts every minute and stops when the page goes", async () => {
      const { bridge, view } = renderHome();
      await act(async () => {
        await vi.advanceTimersByTimeAsync(0);
      });
      const count = (command: string) => bridge.commands().filter((c) => c === command).length;
      expect([count("list_folders"), count("get_user_info"), count("get_app_settings")]).toEqual([1, 1, 1]);
      await act(async () => {
        await vi.advanceTimersByTimeAsync(120_000);
      });
      expect([count("list_folders"), count("get_user_info"), count("get_app_settings")]).toEqual([3, 3, 1]);
      view.unmount();
      await vi.advanceTimersByTimeAsync(60_000);
      expect(count("list_folders")).toBe(3);
      expect(count("plugin:event|unlisten")).toBe(1);
    });
  });
});
