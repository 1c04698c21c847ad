"""Conversation texts: the debrief reader and the smart-import chunk summaries."""
import json

from testsupport.oracles.text import WHITE_SPACE

FENCE = "`" * 3


def debrief_items(answer):
    """The items parse_debrief_response reads from a model's answer, as dicts."""
    s = answer.strip(WHITE_SPACE)
    if s.startswith(FENCE):
        if "\n" in s:
            s = s[s.index("\n") + 1:]
        if len(s.encode()) >= 3 and s.endswith(FENCE):
            s = s[:-3].rstrip(WHITE_SPACE)
    try:
        value = json.loads(s)
    except ValueError:
        return []
    out = []
    if not isinstance(value, list):
        return out
    for e in value:
        if len(out) == 5:
            break
        if not isinstance(e, dict) or not isinstance(e.get("text"), str):
            continue
        text = e["text"].strip(WHITE_SPACE)
        if len(text.encode()) < 5:
            continue
        imp = e.get("importance")
        if type(imp) is int and imp >= 0:
            if imp < 6:
                continue
            imp = min(imp, 10)
        else:
            imp = 7
        out.append({"text": text.encode()[:512].decode("utf-8", "ignore"),
                    "type": "summary" if e.get("type") == "summary" else "context", "importance": imp})
    return out


def shorten(text, limit=300):
    """Trimmed of White_Space; beyond `limit` UTF-8 bytes, cut at a character
    boundary and followed by "..."."""
    t = text.strip(WHITE_SPACE)
    raw = t.encode()
    if len(raw) <= limit:
        return t
    return raw[:limit].decode("utf-8", "ignore") + "..."


def summarise(chunk):
    """The summary of one chunk dict (index, optional title, messages, timestamp)."""
    messages = chunk["messages"]
    first = next((m["content"] for m in messages if m["role"] == "user"), None)
    title = chunk.get("title")
    return {
        "index": chunk["index"],
        "title": "Untitled" if title is None else title,
        "first_message": "" if first is None else shorten(first),
        "last_message": shorten(messages[-1]["content"]) if messages else "",
        "message_count": len(messages),
        "timestamp": chunk.get("timestamp"),
    }
