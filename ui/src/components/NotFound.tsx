// Shown for a route no page answers; its document title and the no-index
// request live in the page's HTML.
export function NotFound() {
  return (
    <div className="not-found">
      <h1 className="not-found-code">404</h1>
      <h2 className="not-found-text">This page could not be found.</h2>
    </div>
  );
}
