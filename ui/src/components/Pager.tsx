import "./pager.css";

// "Previous", the page number counted from 1, and "Next": the explicit paging
// at the foot of a navigation column. `page` counts from 0.
export function Pager(props: { page: number; hasNext: boolean; onPage: (page: number) => void }) {
  return (
    <div className="nav-controls">
      <p className="nav-label">Navigation</p>
      <div className="pager">
        <button
          type="button"
          className="button-primary button-small"
          disabled={props.page <= 0}
          onClick={() => props.onPage(Math.max(0, props.page - 1))}
        >
          Previous
        </button>
        <span className="pager-page">Page {props.page + 1}</span>
        <button
          type="button"
          className="button-primary button-small"
          disabled={!props.hasNext}
          onClick={() => props.onPage(props.page + 1)}
        >
          Next
        </button>
      </div>
    </div>
  );
}
