// The selection rules of the duplicates page, apart from the component so
// that tables of cases can check them.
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
export function othersInCluster(cluster: Cluster, kept: Image): number[] {
  return cluster.filter((image) => image.id !== kept.id).map((image) => image.id);
}

export const clusterKey = (cluster: Cluster) => cluster.map((image) => image.id).join("-");
