"""The case tables of tests/test_import_parsers.py, with the builders and references written beside them."""
import datetime
from testsupport.oracles.gemini import JSON_EMPTY, JSON_FORMAT, empty


HTML_FORMAT = "gemini-takeout-html"


TEXT_FORMAT = "gemini-saved-info-text"


JSON_FAULT = "Failed to parse Gemini MyActivity JSON: "


JSON_UNRECOGNIZED = (
    'Unrecognized Gemini JSON format. Expected a "My Activity" array of activity records (MyActivity.json).'
)


HTML_EMPTY = "No conversation entries found in the HTML file."


TEXT_EMPTY = "No saved-info items found in the pasted text."


def rfc3339(seconds, nanos, offset_minutes, style):
    """An input time text for the instant, written in the given offset and style."""
    local = datetime.datetime.fromtimestamp(seconds + offset_minutes * 60, datetime.timezone.utc)
    text = local.strftime("%Y-%m-%dT%H:%M:%S")
    if style == "space":
        text = text.replace("T", " ")
    if nanos:
        text += "." + f"{nanos:09d}".rstrip("0")
    if offset_minutes == 0 and style != "offset":
        return text + "Z"
    sign = "-" if offset_minutes < 0 else "+"
    m = abs(offset_minutes)
    return f"{text}{sign}{m // 60:02d}:{m % 60:02d}"


BASE = 1_714_560_000  # 2024-05-01T10:40:00Z


def block(body):
    return ('<div class="outer-cell mdl-cell"><div class="mdl-grid"><div class="header-cell">'
            '<p class="mdl-typography--title">Gemini Apps<br></p></div>'
            f'<div class="content-cell mdl-cell">{body}</div>'
            '<div class="content-cell mdl-cell mdl-typography--caption"><b>Products:</b><br>Gemini Apps</div></div></div>')


MESSAGES_AND_EMPTY_RESULTS = [
    ("[", empty(JSON_FORMAT, errors=[JSON_FAULT + "EOF while parsing a list at line 1 column 1"])),
    ("  {\"a\": }", empty(JSON_FORMAT, errors=[JSON_FAULT + "expected value at line 1 column 7"])),
    ("[1] x", empty(JSON_FORMAT, errors=[JSON_FAULT + "trailing characters at line 1 column 5"])),
    ('{"items": {}}', empty(JSON_FORMAT, errors=[JSON_UNRECOGNIZED])),
    ("{}", empty(JSON_FORMAT, errors=[JSON_UNRECOGNIZED])),
    ("[]", empty(JSON_FORMAT, warnings=[JSON_EMPTY])),
    ('[{"title": "ab", "description": " c "}, 3]', empty(JSON_FORMAT, warnings=[JSON_EMPTY], records_count=2)),
    ('[{"header": "Search", "title": "long enough"}]', empty(JSON_FORMAT, [JSON_EMPTY], records_count=1, skipped=1)),
    ("", empty(TEXT_FORMAT, warnings=[TEXT_EMPTY])),
    (" \n\t \u3000\n", empty(TEXT_FORMAT, warnings=[TEXT_EMPTY])),
    ("Saved info:\nab\n- x", empty(TEXT_FORMAT, warnings=[TEXT_EMPTY], records_count=3)),
    ("<p>outer-cell</p>", empty(HTML_FORMAT, warnings=[HTML_EMPTY])),
    ('<div class="outer-cell">no marker</div>', empty(HTML_FORMAT, warnings=[HTML_EMPTY], records_count=1)),
    ('<div class="outer-cell">Prompted ab</div>', empty(HTML_FORMAT, warnings=[HTML_EMPTY], records_count=1)),
]


PROMPTED_PREFIX = [("Prompted What is tea?", "What is tea?"), ("Prompted", "Prompted"), ("Prompted   ", "Prompted"),
                   ("PromptedWhat", "PromptedWhat"), ("Prompted\u2003em space", "em space"), ("prompted lower", "prompted lower")]


HTML_BLOCKS = [
    ("Prompted what is tea?<br>3 Mär 2025, 14:05:09 MEZ<br><p>A drink.</p>",
     "what is tea?", "A drink.", "2025-03-03T14:05:09+00:00"),
    ("Prompted q one<br>12 Juillet 2024, 08:00:00 UTC<br>r one", "q one", "r one", "2024-07-12T08:00:00+00:00"),
    ("Prompted q two<br>12 juin 2024, 08:00:00 UTC<br>r two", "q two", "r two", "2024-06-12T08:00:00+00:00"),
    ("Prompted q<br>1 août 2024, 23:59:59 CEST<br>reply", "q", "reply", "2024-08-01T23:59:59+00:00"),
    ("Prompted q<br>1 août 2024, 23:59:59 CEST<br>r", None, None, None),  # both too short
    ("Prompted q<br>29 Feb 2023, 10:00:00 GMT<br>reply text", "q", "reply text", None),  # no such date
    ("Prompted q<br>5 Foo 2024, 10:00:00 GMT<br>reply text", "q", "reply text", None),  # unknown month
    ("Prompted q<br>5 dic 2024, 24:00:00 GMT<br>reply text", "q", "reply text", None),
    ("Prompted q<br>5 dez 2024, 10:60:00 GMT<br>reply text", "q", "reply text", None),
    ("Prompted q<br>٥ déc ٢٠٢٤, ١٠:٠٠:٠٠ GMT<br>reply text", "q", "reply text", "2024-12-05T10:00:00+00:00"),
    ("Prompted long question here<br>Mar 3, 2025, 2:05:09 PM CET<br>answer",
     "long question here\nMar 3, 2025, 2:05:09 PM CET\nanswerProducts:\nGemini Apps", "", None),
    ("Prompted&nbsp;x", None, None, None),  # the marker needs a real white-space character
    ("Prompted a&#39;b &quot;c&quot; &amp;amp; &amp;lt;i&amp;gt;x&lt;/i&gt; &lt;&gt;<br>"
     "7 May 2024, 09:08:07 PDT\n  <BR/>  <p>one</p><P>two</P><li>three</li><h3>four</h3><hr/>five\n\n\n\nsix"
     "</div>\n <div class=\"content-cell\">never</div>",
     "a'b \"c\" &amp; x <>", "one\ntwo\nthree\nfour\n\n---\nfive\n\nsix", "2024-05-07T09:08:07+00:00"),
]
