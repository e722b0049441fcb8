import { useCallback, useEffect, useState } from "react";
import { NavHeader, PageWithNav } from "../../../components/NavColumn";
import { confirmDeletion } from "../../../lib/dialog";
import { invokeCommand } from "../../../lib/invoke";
import { folderLink, queryNumber } from "../../../lib/query";
import { GroupCard, UngroupedCard } from "./GroupCard";
import { GroupCreateDialog, type CreateFields } from "./GroupCreateDialog";
import { GroupEditDialog, type GroupEditActions } from "./GroupEditDialog";
import { fieldToTimestamp, UNGROUPED_ID, type GroupDetails } from "./groupModel";
import "./groups.css";

const NO_FIELDS: CreateFields = { name: "", start: "", end: "" };

export const groupHref = (folderId: number | null, groupId: number) =>
  `${folderLink("/folder/group", folderId)}&groupId=${groupId}`;

// The automatic groups of one folder as cards, with their editing, and the
// way to the folder's ungrouped images. Loads on entry and after each of its
// own changes; never polls.
export function GroupsPage() {
  const folderId = queryNumber("id");
  const [groups, setGroups] = useState<GroupDetails[]>([]);
  const [ungrouped, setUngrouped] = useState<number | null>(null);
  const [editing, setEditing] = useState<GroupDetails | null>(null);
  const [creating, setCreating] = useState(false);
  const [fields, setFields] = useState<CreateFields>(NO_FIELDS);

  // Both answers replace the page's state together, or neither does.
  const refresh = useCallback(async () => {
    const [list, count] = await Promise.all([
      invokeCommand<GroupDetails[]>("list_groups", { folderId }),
      invokeCommand<number>("get_ungrouped_image_count", { folderId }),
    ]);
    setGroups(list);
    setUngrouped(count);
  }, [folderId]);

  useEffect(() => {
    refresh().catch(() => {});
  }, [refresh]);

  // After a keyword change only the groups are listed again; the dialog's
  // copy is taken afresh from that answer.
  const relist = useCallback(
    async (groupId: number) => {
      const list = await invokeCommand<GroupDetails[]>("list_groups", { folderId });
      setGroups(list);
      const fresh = list.find((g) => g.id === groupId);
      if (fresh) setEditing(fresh);
    },
    [folderId],
  );

  const editActions = (group: GroupDetails): GroupEditActions => ({
    rename: async (name) => {
      await invokeCommand("rename_group", { groupId: group.id, name });
      await refresh();
      setEditing((old) => (old && old.id === group.id ? { ...old, name } : old));
    },
    saveDates: async (startTimestamp, endTimestamp) => {
      await invokeCommand("update_group_timestamps", { groupId: group.id, startTimestamp, endTimestamp });
      await refresh();
      setEditing((old) =>
        old && old.id === group.id ? { ...old, start_timestamp: startTimestamp, end_timestamp: endTimestamp } : old,
      );
    },
    addKeyword: async (keyword) => {
      await invokeCommand("add_group_keyword", { groupId: group.id, keyword });
      await relist(group.id);
    },
    removeKeyword: async (keywordId) => {
      await invokeCommand("remove_group_keyword", { keywordId });
      await relist(group.id);
    },
  });

  const deleteGroup = async (group: GroupDetails) => {
    const yes = await confirmDeletion(`Are you sure you want to delete the group "${group.name}"?`, "Delete Group");
    if (!yes) return;
    try {
      await invokeCommand("delete_group", { groupId: group.id });
      await refresh();
    } catch {
      // Shown in the error dialog.
    }
  };

  const create = async () => {
    const name = fields.name.trim();
    if (name === "") return;
    try {
      await invokeCommand("create_group", {
        folderId,
        name,
        startTimestamp: fieldToTimestamp(fields.start),
        endTimestamp: fieldToTimestamp(fields.end),
      });
    } catch {
      return; // the dialog stays open with its fields
    }
    setFields(NO_FIELDS);
    setCreating(false);
    await refresh().catch(() => {});
  };

  return (
    <PageWithNav
      nav={
        <>
          <NavHeader title="Groups" backHref={folderLink("/folder", folderId)} backText="Back to folder" />
          <button type="button" className="button-primary" onClick={() => setCreating(true)}>
            + Create Group
          </button>
          <div className="groups-about">
            <p className="nav-label">About Groups</p>
            <p className="groups-about-text">
              Groups automatically expand to include images similar to manually added images or matching keywords.
            </p>
          </div>
        </>
      }
    >
      <div className="groups-list">
        {groups.map((group) => (
          <GroupCard
            key={group.id}
            group={group}
            href={groupHref(folderId, group.id)}
            onEdit={() => setEditing(group)}
            onDelete={() => void deleteGroup(group)}
          />
        ))}
        {ungrouped !== null && ungrouped > 0 && (
          <UngroupedCard count={ungrouped} href={groupHref(folderId, UNGROUPED_ID)} />
        )}
      </div>
      {editing && (
        <GroupEditDialog
          key={editing.id}
          group={editing}
          actions={editActions(editing)}
          onClose={() => setEditing(null)}
        />
      )}
      {creating && (
        <GroupCreateDialog
          fields={fields}
          setFields={setFields}
          onCreate={() => void create()}
          onClose={() => setCreating(false)}
          onCancel={() => {
            setFields((old) => ({ ...old, start: "", end: "" }));
            setCreating(false);
          }}
        />
      )}
    </PageWithNav>
  );
}
