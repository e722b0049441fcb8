import type { ReactNode } from "react";
import { folderLink, queryNumber } from "../lib/query";

// The fixed 256 px column at the left of every page but the home page, with
// the page's content to its right.
export function NavColumn({ children }: { children: ReactNode }) {
  return <nav className="nav-column">{children}</nav>;
}

export function NavButton({ href, children }: { href: string; children: ReactNode }) {
  return (
    <a className="nav-button" href={href}>
      {children}
    </a>
  );
}

export function PageWithNav({ nav, children }: { nav: ReactNode; children?: ReactNode }) {
  return (
    <div className="page-with-nav">
      <NavColumn>{nav}</NavColumn>
      <main className="page-content">{children}</main>
    </div>
  );
}

// The top of most navigation columns: the page's heading and its way back.
// A user's name is cut with an ellipsis; a page's own longer heading may
// `wrap` instead, so that it is read whole.
export function NavHeader(props: { title: string; backHref: string; backText: string; wrap?: boolean }) {
  return (
    <>
      <h1 className={props.wrap ? "nav-title nav-title-wrap" : "nav-title"} title={props.title}>
        {props.title}
      </h1>
      <NavButton href={props.backHref}>{props.backText}</NavButton>
    </>
  );
}

// A page under /folder whose column holds its heading and a link back to
// another page of the same folder (the folder id travels as `id`).
export function FolderSubpage(props: {
  title: string;
  backRoute: string;
  backText: string;
  children?: ReactNode;
}) {
  const backHref = folderLink(props.backRoute, queryNumber("id"));
  return (
    <PageWithNav nav={<NavHeader title={props.title} backHref={backHref} backText={props.backText} />}>
      {props.children}
    </PageWithNav>
  );
}

// The bulleted hints under a column's "Controls" label.
export function ControlsList({ lines }: { lines: readonly string[] }) {
  return (
    <ul className="controls-list">
      {lines.map((line) => (
        <li key={line}>
          <span className="bullet">•</span> {line}
        </li>
      ))}
    </ul>
  );
}
