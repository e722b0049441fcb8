// The selection rules of the duplicates page, apart from the component so
// that tables of cases can check them.
import type { AppError } from "../../../lib/errors";
import type { Image } from "../../../lib/media";

export type Cluster = readonly Image[];

export function clusterFullySelected(cluster: Cluster, selected: ReadonlySet<number>): boolean {
  return cluster.length > 0 && cluster.every((image) => selected.has(image.id));
}

// The cluster button: a fully selected cluster leaves the selection; any
// other gets its missing ids appended in cluster order.
export function toggleCluster(selected: readonly number[], cluster: Cluster): number[] {
  const held = new Set(selected);
  if (clusterFullySelected(cluster, held)) {
    const gone = new Set(cluster.map((image) => image.id));
    return selected.filter((id) => !gone.has(id));
  }
  return [...selected, ...cluster.map((image) => image.id).filter((id) => !held.has(id))];
}

// A click on a tile: appended when added, removed when present.
export function toggleId(selected: readonly number[], id: number): number[] {
  return selected.includes(id) ? selected.filter((x) => x !== id) : [...selected, id];
}

// After a load the selection keeps only ids that still occur in a cluster.
export function keepClustered(selected: readonly number[], clusters: readonly Cluster[]): number[] {
  const present = new Set(clusters.flatMap((cluster) => cluster.map((image) => image.id)));
  return selected.filter((id) => present.has(id));
}

// "Leave only this image": every other image of the cluster, in its order.
export function othersInCluster(cluster: Cluster, kept: Image): Image[] {
  return cluster.filter((image) => image.id !== kept.id);
}

export const clusterKey = (cluster: Cluster) => cluster.map((image) => image.id).join("-");

const fileName = (path: string) => path.slice(path.lastIndexOf("/") + 1);
const images = (count: number) => (count === 1 ? "1 image" : `${count} images`);

// What a deletion of several images did when one of them failed: how many
// went, which was kept and why, and that the rest were not tried (a failed
// deletion stops the others). Its own Error alone would read as if the whole
// action had changed nothing.
export function partialDeletion(requested: readonly Image[], deleted: number, failure: AppError): AppError {
  const kept = requested[deleted];
  const untried = requested.length - deleted - 1;
  const name = kept ? fileName(kept.path) : "one image";
  const theRest = untried === 1 ? "the image after it" : `the ${untried} images after it`;
  const reason = failure.display_message.replace(/\.?$/, ".");
  const stopped =
    untried > 0 ? ` The deletion stopped there: ${theRest} ${untried === 1 ? "was" : "were"} not tried.` : "";
  return {
    method_name: failure.method_name,
    display_message: `Deleted ${deleted} of ${images(requested.length)}. Kept ${name}${untried > 0 ? ` and ${theRest}` : ""}.`,
    action: `${name}: ${reason}${stopped}`,
  };
}
