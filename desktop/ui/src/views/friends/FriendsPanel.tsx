// The sidebar's Friends section: friends by state and presence, the requests waiting for an answer, the add
// row (a request by handle or an invitation by e-mail) and the collaboration actions with online friends.
import { useEffect, useRef, useState } from "react";
import { messageOf } from "../../api/errors";
import { openUrl } from "../../api/shell";
import { inviteMailDraft, sendInviteMail } from "../../identity/friends";
import { FriendRow, RowButton } from "./FriendRow";
import { friendGroups, friendSubtitle, visibleFriends, type Friend } from "./friendsLogic";
import "./friends.css";

export interface FriendsPanelProps {
  friends: Friend[];
  idSignedIn: boolean;
  idHandle: string | null;
  /** This window's presence id: entries of this very window are the user and never show. */
  ownWindowId: string;
  /** Adds by handle or invites by e-mail: "invited", "already", "self" or "requested". */
  onAddFriend: (text: string) => Promise<string>;
  onAcceptFriend: (id: string) => unknown;
  onRemoveFriend: (id: string) => unknown;
  onSettings: () => void;
  onRequestObserve: (handle: string, windowId: string) => void;
  onSendTask: (handle: string, windowId: string, avatar: string) => void;
  onCopilot: (handle: string, windowId: string, avatar: string) => void;
  onOpenFriend: (friend: Friend) => void;
  /** Sends the invitation mail from Quorvane; a failure falls back to a draft in the user's mail app. */
  sendInviteMail?: (address: string) => Promise<void>;
  /** The draft's URL for the system's mail app. */
  inviteMailDraft?: (address: string, ownHandle?: string | null) => string;
  /** Opens a URL with the system; the shell's opener unless a caller needs another. */
  openExternal?: (url: string) => Promise<unknown>;
}

const kDraftNote = "Couldn't send from Quorvane — drafted the invite in your mail app instead.";

function resultNote(result: string, address: string): string {
  if (result === "invited") return `Invite sent to ${address}. When they join, you're connected automatically.`;
  if (result === "already") return "Already friends, or a request is pending.";
  if (result === "self") return "That's you.";
  return "";
}

function AddRow(props: {
  draft: string;
  busy: boolean;
  onDraft: (text: string) => void;
  onSubmit: () => void;
  onClose: () => void;
}) {
  const fieldRef = useRef<HTMLInputElement>(null);
  useEffect(() => fieldRef.current?.focus(), []);
  return (
    <div className="friends-add">
      <input
        ref={fieldRef}
        className="friends-field"
        placeholder="Handle, or email to invite"
        value={props.draft}
        onChange={(event) => props.onDraft(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === "Enter") {
            event.preventDefault();
            props.onSubmit();
          } else if (event.key === "Escape") {
            event.preventDefault();
            props.onClose();
          }
        }}
      />
      <button
        type="button"
        className="icon-btn"
        aria-label="Send request or invite"
        title="Send request or invite"
        disabled={props.busy || !props.draft.trim()}
        onClick={props.onSubmit}
      >
        {props.busy ? "…" : "+"}
      </button>
    </div>
  );
}

export function FriendsPanel(props: FriendsPanelProps) {
  const [draft, setDraft] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState("");
  const [note, setNote] = useState("");
  const [adding, setAdding] = useState(false);
  const [query, setQuery] = useState("");
  const [offlineOpen, setOfflineOpen] = useState(true);
  const busyRef = useRef(false);
  const openExternal = props.openExternal ?? openUrl;
  const mail = props.sendInviteMail ?? sendInviteMail;
  const draftOf = props.inviteMailDraft ?? inviteMailDraft;

  const groups = friendGroups(visibleFriends(props.friends, props.idHandle, props.ownWindowId), query);
  const now = Date.now() / 1000;

  const closeAddRow = () => {
    setAdding(false);
    setDraft("");
    setError("");
  };

  const mailInvite = async (address: string) => {
    try {
      await mail(address);
      setNote(resultNote("invited", address));
    } catch {
      setNote(kDraftNote);
      openExternal(draftOf(address, props.idHandle)).catch((e) => setError(messageOf(e)));
    }
  };

  const submit = async () => {
    const text = draft.trim();
    if (!text || busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    setError("");
    setNote("");
    try {
      const result = await props.onAddFriend(text);
      if (result === "invited") await mailInvite(text);
      else setNote(resultNote(result, text));
      setDraft("");
    } catch (e) {
      setError(messageOf(e));
    } finally {
      busyRef.current = false;
      setBusy(false);
    }
  };

  // Accepting or removing reports its failure where the add row reports its own.
  const act = (work: () => unknown) => {
    setError("");
    try {
      Promise.resolve(work()).catch((e) => setError(messageOf(e)));
    } catch (e) {
      setError(messageOf(e));
    }
  };

  const open = (friend: Friend) => () => props.onOpenFriend(friend);
  const remove = (friend: Friend) => () => act(() => props.onRemoveFriend(friend.id));
  const empty = groups.acceptedCount + groups.incoming.length + groups.outgoing.length === 0;

  return (
    <section className="friends-panel" aria-label="Friends">
      <header className="friends-head">
        <span className="friends-title">Friends</span>
        {groups.acceptedCount > 0 && (
          <span className="friends-count">{` ${groups.onlineCount} of ${groups.acceptedCount} online`}</span>
        )}
        <span className="spacer" />
        {props.idSignedIn && (
          <button type="button" className="icon-btn" aria-label="Add friend" title="Add friend" aria-expanded={adding}
            onClick={() => setAdding((shown) => !shown)}>
            +
          </button>
        )}
      </header>

      {!props.idSignedIn ? (
        <div className="friends-signed-out">
          <div className="muted">⊘ not signed in</div>
          <button type="button" className="friends-link" onClick={props.onSettings}>
            sign in with Google or Apple →
          </button>
        </div>
      ) : (
        <>
          {adding && (
            <AddRow
              draft={draft}
              busy={busy}
              onDraft={(text) => {
                setDraft(text);
                setError("");
                setNote("");
              }}
              onSubmit={() => void submit()}
              onClose={closeAddRow}
            />
          )}
          {error && <div className="friends-error" role="alert">{error}</div>}
          {note && <div className="friends-note" role="status">{note}</div>}

          {groups.incoming.length > 0 && (
            <div className="friends-group">
              <div className="friends-subhead">
                Requests <span className="friends-badge">{groups.incoming.length}</span>
              </div>
              {groups.incoming.map((friend) => (
                <FriendRow key={friend.id} friend={friend} subtitle="wants to connect" onOpen={open(friend)}
                  trailing={
                    <>
                      <RowButton label="Accept request" glyph="✓" onClick={() => act(() => props.onAcceptFriend(friend.id))} />
                      <RowButton label="Decline request" glyph="✕" onClick={remove(friend)} />
                    </>
                  } />
              ))}
            </div>
          )}

          {empty && !adding ? (
            <div className="friends-empty">
              <div className="muted">Invite people to share agents and workspaces.</div>
              <button type="button" className="qrv-btn" onClick={() => setAdding(true)}>
                Add friend
              </button>
            </div>
          ) : (
            <>
              {groups.searchable && (
                <input className="friends-field friends-search" placeholder="Search friends" aria-label="Search friends"
                  value={query} onChange={(event) => setQuery(event.target.value)} />
              )}
              {groups.online.map((friend) => {
                const wid = friend.windowId;
                return (
                  <FriendRow key={friend.id} friend={friend} subtitle={friendSubtitle(friend, now)} onOpen={open(friend)}
                    onObserve={wid && friend.agentCount > 0 ? () => props.onRequestObserve(friend.handle, wid) : undefined}
                    onSendTask={wid ? () => props.onSendTask(friend.handle, wid, friend.avatarUrl) : undefined}
                    onCopilot={wid ? () => props.onCopilot(friend.handle, wid, friend.avatarUrl) : undefined}
                    onRemove={remove(friend)} />
                );
              })}
              {groups.offline.length > 0 && (
                <div className="friends-group">
                  <button type="button" className="friends-subhead friends-toggle" aria-expanded={offlineOpen}
                    onClick={() => setOfflineOpen((v) => !v)}>
                    {offlineOpen ? "▾" : "▸"} Offline <span className="friends-badge">{groups.offline.length}</span>
                  </button>
                  {offlineOpen &&
                    groups.offline.map((friend) => (
                      <FriendRow key={friend.id} friend={friend} subtitle={friendSubtitle(friend, now)} onOpen={open(friend)}
                        onRemove={remove(friend)} />
                    ))}
                </div>
              )}
              {groups.outgoing.map((friend) => (
                <FriendRow key={friend.id} friend={friend} subtitle="request sent" onOpen={open(friend)}
                  trailing={<RowButton label="Cancel request" glyph="✕" onClick={remove(friend)} />} />
              ))}
            </>
          )}
        </>
      )}
    </section>
  );
}
