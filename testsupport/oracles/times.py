"""RFC 3339 date-times read as whole Unix seconds (the claims' extraction times)."""
import calendar
import datetime
import re

RFC3339 = re.compile(
    r"([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt ]([0-9]{2}):([0-9]{2}):([0-9]{2})(?:\.[0-9]+)?"
    r"(?:[Zz]|([+-])([0-9]{2}):([0-9]{2}))\Z"
)


def unix_seconds(text):
    """Whole Unix seconds of an RFC 3339 date-time with a required offset (the fraction
    dropped, a leap second read as :59), or None for None and for anything else."""
    m = RFC3339.match(text) if text is not None else None
    if not m:
        return None
    y, mo, d, h, mi, s = (int(g) for g in m.groups()[:6])
    if not (1 <= mo <= 12 and 1 <= d <= calendar.monthrange(y, mo)[1] and h <= 23 and mi <= 59 and s <= 60):
        return None
    offset = 0
    if m.group(7):
        oh, om = int(m.group(8)), int(m.group(9))
        if oh > 23 or om > 59:
            return None
        offset = (oh * 60 + om) * 60 * (1 if m.group(7) == "+" else -1)
    # Year 0 is outside datetime's range: shift by one 400-year cycle (146097 days).
    days = datetime.date(y or 400, mo, d).toordinal() - 719163 - (146097 if y == 0 else 0)
    return days * 86400 + h * 3600 + mi * 60 + min(s, 59) - offset
