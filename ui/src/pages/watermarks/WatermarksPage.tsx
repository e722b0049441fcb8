import { NavButton, PageWithNav } from "../../components/NavColumn";

export function WatermarksPage() {
  return (
    <PageWithNav
      nav={
        <>
          <h1 className="nav-title">Watermarks</h1>
          <NavButton href="/">Back to home</NavButton>
        </>
      }
    />
  );
}
