// The folders list and settings come with the library's own work; for now
// the page keeps its links to the other top-level pages.
export function HomePage() {
  return (
    <div className="home">
      <a className="button-grey button-small home-corner-left" href="/watermarks">
        Watermarks
      </a>
      <div className="home-corner-right">
        <a className="button-primary button-small" href="/info">
          App info
        </a>
      </div>
    </div>
  );
}
