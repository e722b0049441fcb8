export type MediaTab = "images" | "videos";

// The "Images" and "Videos" tab buttons of the pages that list both kinds.
export function MediaTabs({ tab, onSwitch }: { tab: MediaTab; onSwitch: (tab: MediaTab) => void }) {
  return (
    <>
      {(["images", "videos"] as const).map((name) => (
        <button
          key={name}
          type="button"
          className={tab === name ? "gallery-tab gallery-tab-active" : "gallery-tab"}
          onClick={() => onSwitch(name)}
        >
          {name === "images" ? "Images" : "Videos"}
        </button>
      ))}
    </>
  );
}
