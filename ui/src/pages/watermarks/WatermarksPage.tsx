import { useCallback, useEffect, useState } from "react";
import { NavButton, PageWithNav } from "../../components/NavColumn";
import { confirmDeletion } from "../../lib/dialog";
import { invokeCommand } from "../../lib/invoke";
import type { Watermark } from "../../lib/records";
import { WatermarkCard } from "./WatermarkCard";
import { WatermarkEditor } from "./WatermarkEditor";
import "./watermarks.css";

export function WatermarksPage() {
  const [designs, setDesigns] = useState<Watermark[]>([]);
  const [loading, setLoading] = useState(true);
  const [editorOpen, setEditorOpen] = useState(false);
  const [selected, setSelected] = useState<Watermark | null>(null);

  // A failed load keeps the designs shown before; the error dialog says why.
  const loadDesigns = useCallback(async () => {
    setLoading(true);
    try {
      setDesigns(await invokeCommand<Watermark[]>("list_watermarks"));
    } catch {
      // shown already
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void loadDesigns();
  }, [loadDesigns]);

  const openEditor = (design: Watermark | null) => {
    setSelected(design);
    setEditorOpen(true);
  };

  const closeEditor = () => {
    setEditorOpen(false);
    setSelected(null);
    void loadDesigns();
  };

  const deleteDesign = async (design: Watermark) => {
    const message = `Are you sure you want to delete the watermark "${design.name}"?`;
    if (!(await confirmDeletion(message, "Delete Watermark"))) return;
    try {
      await invokeCommand("delete_watermark", { watermarkId: design.id });
    } catch {
      return; // the list stays as it was
    }
    void loadDesigns();
  };

  const content = () => {
    if (loading) return <p className="watermarks-centred">Loading...</p>;
    if (designs.length === 0) {
      return (
        <div className="watermarks-centred watermarks-empty">
          <p>No watermarks created yet</p>
          <button type="button" className="button-primary" onClick={() => openEditor(null)}>
            Create your first watermark
          </button>
        </div>
      );
    }
    return (
      <ul className="watermark-grid">
        {designs.map((design) => (
          <WatermarkCard
            key={design.id}
            design={design}
            onEdit={() => openEditor(design)}
            onDelete={() => void deleteDesign(design)}
          />
        ))}
      </ul>
    );
  };

  return (
    <PageWithNav
      nav={
        <>
          <h1 className="nav-title">Watermarks</h1>
          <NavButton href="/">Back to home</NavButton>
          <button type="button" className="button-primary" onClick={() => openEditor(null)}>
            Create watermark
          </button>
          <div className="nav-foot">
            <p className="nav-label">About</p>
            <p className="nav-about">
              Create watermarks to apply when exporting images from groups or collections.
            </p>
          </div>
        </>
      }
    >
      <div className="watermarks-main">{content()}</div>
      {editorOpen && <WatermarkEditor watermark={selected} onClose={closeEditor} />}
    </PageWithNav>
  );
}
