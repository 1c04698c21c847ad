"""Chat-export import: Gemini activity records into chunks and turns.

`activity_json(items, instants)` is what parse_gemini returns (as a dict) for the
activity objects `items`, given for each the instant its `time` member names
((seconds, nanoseconds) or None)."""
import datetime

JSON_FORMAT = "gemini-my-activity-json"
JSON_EMPTY = "No Gemini activity records found in the JSON file."


def empty(fmt, warnings=(), errors=(), records_count=0, skipped=0):
    return {"chunks": [], "turns": [], "total_messages": 0, "warnings": list(warnings), "errors": list(errors),
            "format": fmt, "records_count": records_count, "skipped": skipped}


def iso(seconds, nanos=0):
    t = datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%S")
    if nanos:
        digits = f"{nanos:09d}"
        t += "." + (digits[:3] if nanos % 10**6 == 0 else digits[:6] if nanos % 1000 == 0 else digits)
    return t + "+00:00"


def sessions(records):
    """records: (prompt, response, time_text or None, sort_time)."""
    records = sorted(records, key=lambda r: r[3])
    chunks, turns, total = [], [], 0
    i = 0
    while i < len(records):
        j = i + 1
        while j < len(records) and records[j][3] - records[j - 1][3] < 1801:
            j += 1
        before, messages = len(chunks), []
        for prompt, response, ts, sort in records[i:j]:
            p = len(messages)
            if prompt:
                messages.append({"role": "user", "text": prompt})
            if response:
                messages.append({"role": "assistant", "text": response})
            turn = {"user_text": prompt, "assistant_text": response,
                    "text": "\n".join(x for x in (prompt, response) if x)}
            if ts is not None:
                turn["ts_iso"], turn["ts_unix"] = ts, sort
            turn.update(chunk_index=before + p // 20, chunk_msg_start=p % 20,
                        chunk_msg_end=min(p % 20 + len(messages) - p, 20))
            turns.append(turn)
        n = (len(messages) + 19) // 20
        for k in range(n):
            chunk = {"title": "Gemini session" if n == 1 else f"Gemini session (part {k + 1}/{n})",
                     "messages": messages[20 * k: 20 * k + 20]}
            if records[i][2] is not None:
                chunk["timestamp"] = records[i][2]
            chunks.append(chunk)
        total += len(messages)
        i = j
    return chunks, turns, total


def activity_json(items, instants):
    """items: the activity objects; instants: for each, (seconds, nanos) or None."""
    records, skipped = [], 0
    for item, instant in zip(items, instants):
        if not isinstance(item, dict):
            continue
        header = item.get("header")
        if isinstance(header, str) and header.strip() and "gemini" not in header.strip().lower():
            skipped += 1
            continue
        title = item.get("title")
        prompt = title.strip() if isinstance(title, str) else ""
        if prompt.startswith("Prompted") and len(prompt) > 8 and prompt[8].isspace():
            prompt = prompt[8:].lstrip()
        response = ""
        if isinstance(item.get("subtitles"), list):
            names = [s["name"].strip() for s in item["subtitles"] if isinstance(s, dict) and isinstance(s.get("name"), str)]
            response = " ".join(n for n in names if n).strip()
        if not response and isinstance(item.get("description"), str):
            response = item["description"].strip()
        if len(prompt) <= 2 and len(response) <= 2:
            continue
        if instant is None:
            records.append((prompt, response, None, 0))
        else:
            records.append((prompt, response, iso(*instant), instant[0]))
    if not records:
        return empty(JSON_FORMAT, [JSON_EMPTY], records_count=len(items), skipped=skipped)
    chunks, turns, total = sessions(records)
    return {"chunks": chunks, "turns": turns, "total_messages": total, "warnings": [], "errors": [],
            "format": JSON_FORMAT, "records_count": len(items), "skipped": skipped}
