import { useEffect, useState } from "react";
import { Modal } from "../../components/Modal";
import { CloseIcon } from "../../components/icons";
import { invokeRaw } from "../../lib/bridge";
import { invokeCommand } from "../../lib/invoke";
import type { Watermark } from "../../lib/records";
import {
  bytesToBase64,
  editorValues,
  hasContent,
  imageFormatOf,
  isPickerColor,
  pickedFileName,
  POSITION_GRID,
  saveProblem,
  sizeInKb,
  SLIDERS,
  watermarkInput,
  type EditorValues,
  type SliderRow,
} from "./watermarkModel";

interface WatermarkEditorProps {
  // The design to edit; null creates a new one.
  watermark: Watermark | null;
  onClose: () => void;
}

const IMAGE_FILTERS = [{ name: "Images", extensions: ["png", "jpg", "jpeg", "webp", "gif"] }];

// Mounted only while open, so every opening starts from the stored values
// (or the new-design values) and a fresh preview picture.
export function WatermarkEditor({ watermark, onClose }: WatermarkEditorProps) {
  const editing = watermark !== null;
  const [values, setValues] = useState<EditorValues>(() => editorValues(watermark));
  const [previewSource, setPreviewSource] = useState<string | null>(null);
  const [previewUrl, setPreviewUrl] = useState<string | null>(null);
  const [generating, setGenerating] = useState(false);
  const [saving, setSaving] = useState(false);
  const [pickedName, setPickedName] = useState<string | null>(null);

  const set = (change: Partial<EditorValues>) => setValues((current) => ({ ...current, ...change }));

  useEffect(() => {
    let open = true;
    invokeCommand<string | null>("get_random_preview_image")
      .then((path) => {
        if (open) setPreviewSource(typeof path === "string" ? path : null);
      })
      .catch(() => {});
    return () => {
      open = false;
    };
  }, []);

  const generatePreview = async () => {
    if (!previewSource || !hasContent(values)) return;
    setGenerating(true);
    try {
      const bytes = await invokeCommand<number[]>("generate_watermark_preview_from_input", {
        imagePath: previewSource,
        input: watermarkInput(values, values.name),
      });
      setPreviewUrl("data:image/jpeg;base64," + bytesToBase64(bytes));
    } catch (error) {
      console.error("Preview generation failed:", error);
    } finally {
      setGenerating(false);
    }
  };

  const pickImage = async () => {
    let picked: unknown;
    try {
      picked = await invokeRaw("plugin:dialog|open", {
        options: { multiple: false, filters: IMAGE_FILTERS },
      });
    } catch (error) {
      console.error("Failed to open file dialog:", error);
      return;
    }
    if (typeof picked !== "string" || picked === "") return;
    try {
      const bytes = await invokeRaw<ArrayLike<number>>("plugin:fs|read_file", { path: picked });
      set({ imageData: Array.from(bytes), imageFormat: imageFormatOf(picked) });
      setPickedName(pickedFileName(picked));
    } catch (error) {
      console.error("Failed to read file:", error);
      window.alert("Failed to read the selected image file. Please try another image.");
    }
  };

  const save = async () => {
    const problem = saveProblem(values);
    if (problem) {
      window.alert(problem);
      return;
    }
    setSaving(true);
    const input = watermarkInput(values, values.name.trim());
    try {
      if (watermark) {
        await invokeCommand("update_watermark", { watermarkId: watermark.id, input });
      } else {
        await invokeCommand("create_watermark", { input });
      }
    } catch {
      setSaving(false);
      return; // the editor stays open with its values
    }
    setSaving(false);
    onClose();
  };

  const slider = (field: SliderRow) => (
    <label className="field" key={field.key}>
      <span className="field-label">
        {field.label}
        {values[field.key]}
        {field.unit}
      </span>
      <input
        type="range"
        className="range-input"
        min={field.min}
        max={field.max}
        step={1}
        value={values[field.key]}
        onChange={(event) => set({ [field.key]: Number(event.target.value) })}
      />
    </label>
  );

  const previewHint = () => {
    if (!previewSource) {
      return (
        <>
          <p>No images available for preview.</p>
          <p>Add some images to a folder first.</p>
        </>
      );
    }
    if (values.type === "text" && values.text === "") return <p>Enter text, then click Generate Preview</p>;
    if (values.type === "image" && !values.imageData) {
      return <p>Select an image, then click Generate Preview</p>;
    }
    return <p>Click Generate Preview to see result</p>;
  };

  return (
    <Modal onBackdrop={onClose} className="watermark-editor" labelledBy="watermark-editor-title">
      <header className="editor-header">
        <h2 id="watermark-editor-title" className="editor-title">
          {editing ? "Edit Watermark" : "Create Watermark"}
        </h2>
        <button type="button" className="icon-button" aria-label="Close" onClick={onClose}>
          <CloseIcon />
        </button>
      </header>

      <div className="editor-body">
        <div className="editor-form">
          <label className="field">
            <span className="field-label">Name</span>
            <input
              type="text"
              className="text-input"
              placeholder="My Watermark"
              value={values.name}
              onChange={(event) => set({ name: event.target.value })}
            />
          </label>

          <Toggle
            label="Type"
            options={[
              ["Text", "text"],
              ["Image", "image"],
            ]}
            value={values.type}
            onChange={(type) => set({ type })}
          />

          {values.type === "text" && (
            <>
              <label className="field">
                <span className="field-label">Text</span>
                <input
                  type="text"
                  className="text-input"
                  placeholder="Your watermark text"
                  value={values.text}
                  onChange={(event) => set({ text: event.target.value })}
                />
              </label>
              <div className="field">
                <span className="field-label" id="watermark-color-label">
                  Color
                </span>
                <div className="color-row">
                  <input
                    type="color"
                    className="color-input"
                    aria-labelledby="watermark-color-label"
                    value={isPickerColor(values.color) ? values.color.toLowerCase() : "#ffffff"}
                    onChange={(event) => set({ color: event.target.value })}
                  />
                  <input
                    type="text"
                    className="text-input"
                    aria-labelledby="watermark-color-label"
                    value={values.color}
                    onChange={(event) => set({ color: event.target.value })}
                  />
                </div>
              </div>
            </>
          )}

          {values.type === "image" && (
            <div className="field">
              <span className="field-label">Image</span>
              <button type="button" className="button-light" onClick={() => void pickImage()}>
                {values.imageData ? "Change image" : "Select image"}
              </button>
              {values.imageData && (
                <p className="picked-image">
                  {pickedName ?? "Image"} ({sizeInKb(values.imageData)}KB)
                </p>
              )}
            </div>
          )}

          <Toggle
            label="Mode"
            options={[
              ["Position", "position"],
              ["Tiled", "tiled"],
            ]}
            value={values.mode}
            onChange={(mode) => set({ mode })}
          />

          {values.mode === "position" && (
            <div className="field">
              <span className="field-label">Position</span>
              <div className="position-grid">
                {POSITION_GRID.map(([label, position]) => (
                  <button
                    key={position}
                    type="button"
                    title={position.replace("_", " ")}
                    aria-pressed={values.position === position}
                    className={values.position === position ? "grid-button chosen" : "grid-button"}
                    onClick={() => set({ position })}
                  >
                    {label}
                  </button>
                ))}
              </div>
            </div>
          )}
          {values.mode === "tiled" && [SLIDERS.tileSpacingX, SLIDERS.tileSpacingY].map(slider)}
          {[SLIDERS.size, SLIDERS.opacity, SLIDERS.rotation].map(slider)}
          {values.mode === "position" && slider(SLIDERS.margin)}
        </div>

        <div className="editor-preview">
          <div className="preview-top">
            <span className="field-label">Preview</span>
            <button
              type="button"
              className="button-primary button-small"
              disabled={generating || !previewSource || !hasContent(values)}
              onClick={() => void generatePreview()}
            >
              {generating ? "Generating..." : "Generate Preview"}
            </button>
          </div>
          <div className="preview-area">
            {previewUrl ? <img src={previewUrl} alt="Preview" /> : <div className="preview-hint">{previewHint()}</div>}
            {generating && <div className="preview-overlay">Generating preview...</div>}
          </div>
        </div>
      </div>

      <footer className="editor-footer">
        <button type="button" className="button-grey" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button-primary" disabled={saving} onClick={() => void save()}>
          {saving ? "Saving..." : editing ? "Update" : "Create"}
        </button>
      </footer>
    </Modal>
  );
}

function Toggle<T extends string>(props: {
  label: string;
  options: Array<[string, T]>;
  value: T;
  onChange: (value: T) => void;
}) {
  return (
    <div className="field">
      <span className="field-label">{props.label}</span>
      <div className="toggle-row">
        {props.options.map(([text, value]) => (
          <button
            key={value}
            type="button"
            aria-pressed={props.value === value}
            className={props.value === value ? "toggle-button chosen" : "toggle-button"}
            onClick={() => props.onChange(value)}
          >
            {text}
          </button>
        ))}
      </div>
    </div>
  );
}
