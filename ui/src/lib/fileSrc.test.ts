import { describe, expect, it } from "vitest";
import { convertFileSrc, convertVideoSrc } from "./fileSrc";

describe("convertFileSrc", () => {
  it.each([
    ["/home/u/pic.jpg", "asset://localhost/%2Fhome%2Fu%2Fpic.jpg"],
    ["/home/u/My Photos/a b.jpg", "asset://localhost/%2Fhome%2Fu%2FMy%20Photos%2Fa%20b.jpg"],
    ["/фото/кот.jpg", "asset://localhost/%2F%D1%84%D0%BE%D1%82%D0%BE%2F%D0%BA%D0%BE%D1%82.jpg"],
    ["/pics/#1?.jpg", "asset://localhost/%2Fpics%2F%231%3F.jpg"],
    ["/pics/100%.jpg", "asset://localhost/%2Fpics%2F100%25.jpg"],
  ])("%s", (path, url) => {
    expect(convertFileSrc(path)).toBe(url);
  });

  it.each(["/home/u/My Photos/a b.jpg", "/фото/кот #2.png", "/a/%41?b&c=d.webp"])(
    "the server decodes %s back to the same path",
    (path) => {
      const url = new URL(convertFileSrc(path));
      expect(url.host).toBe("localhost");
      expect(url.hash).toBe("");
      expect(url.search).toBe("");
      expect(decodeURIComponent(url.pathname.slice(1))).toBe(path);
    },
  );
});

describe("convertVideoSrc", () => {
  it.each([
    ["/home/u/clip.mp4", "file:///home/u/clip.mp4"],
    ["/home/u/My Videos/#1 кот.mp4", "file:///home/u/My%20Videos/%231%20%D0%BA%D0%BE%D1%82.mp4"],
  ])("%s", (path, url) => {
    expect(convertVideoSrc(path)).toBe(url);
    expect(decodeURIComponent(new URL(url).pathname)).toBe(path);
  });
});
