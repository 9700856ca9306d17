#!/usr/bin/env python3
"""Writes the state fuzzer's seed corpus into tests/fuzz/corpus/, replacing what is there.

Real blocks first, then blocks around XML constructs and malformed UTF-8 that the reader
must survive, then blocks at the reader's limits (text bytes, '<' count, attributes on one
element) and at the most a save of their state can add to them, then hand-written blocks
of the early findings (files named finding-*).

A new finding is not kept here: its file goes into tests/fuzz/findings/ with a line in
tests/fuzz/findings.tsv, where the fuzz run and the unit tests read it.
"""
import pathlib
import struct

MAGIC = b"VC2!"
DECLARATION = b'<?xml version="1.0" encoding="UTF-8"?> '

# The reader's limits (StateXmlReader), and the longest text a save writes for a parameter's
# value (StateBlock::maxValueTextLength).
MAX_TEXT_BYTES = 65536
MAX_MARKUP = 512
MAX_ATTRIBUTES = 64
LONGEST_VALUE = 23


def envelope(text, length=None, zero=True, magic=MAGIC):
    """A block: magic, the text's length (little-endian), the text, a zero byte."""
    return magic + struct.pack("<I", len(text) if length is None else length) + text + (b"\0" if zero else b"")


def state(element):
    """A block as the plug-in writes it: the declaration, then the element."""
    return envelope(DECLARATION + element)


def params(*children, attributes=b"", tag=b"PARAMS"):
    return b"<" + tag + attributes + b">" + b"".join(children) + b"</" + tag + b">"


def param(pid, value):
    return b'<PARAM id="' + pid + b'" value="' + value + b'"/>'


DEFAULT_CHILDREN = (param(b"depth", b"45.0"), param(b"height", b"2.0"),
                    param(b"pan", b"0.0"), param(b"width", b"100.0"))


def with_values(depth=b"45.0", height=b"2.0", pan=b"0.0", width=b"100.0", attributes=b""):
    return state(params(param(b"depth", depth), param(b"height", height),
                        param(b"pan", pan), param(b"width", width), attributes=attributes))


def in_value(text):
    """Some text inside the pan value of an otherwise default block."""
    return with_values(pan=text)


def in_theme(text):
    return state(params(*DEFAULT_CHILDREN, attributes=b' theme="' + text + b'"'))


SEEDS = {
    # Real blocks.
    "block-default": state(params(*DEFAULT_CHILDREN)),
    "block-theme-1": state(params(*DEFAULT_CHILDREN, attributes=b' theme="1"')),
    "block-theme-2-moved": with_values(b"80.0", b"4.0", b"-37.5", b"12.5", b' theme="2"'),
    "block-lowercase": state(params(*DEFAULT_CHILDREN, tag=b"params")),
    "block-extra-attributes-and-children": state(params(
        b'<NOTE a="b"><INNER/></NOTE>', param(b"width", b"50.0"),
        b'<PARAM id="depth" value="20.0" extra="y"/>', b'<PARAM id="unknown" value="3"/>',
        attributes=b' theme="0" x="1" y="two"')),
    "block-partial": state(params(param(b"pan", b"-20.0"), param(b"height", b"4.0"))),
    "block-no-children": state(b"<PARAMS/>"),
    "block-duplicate-ids": state(params(param(b"pan", b"10.0"), param(b"pan", b"-10.0"))),
    "block-missing-value": state(params(b'<PARAM id="pan"/>', b'<PARAM value="3"/>')),
    "block-out-of-range": with_values(b"-10.0", b"7.0", b"250.0", b"1e9"),
    "block-non-finite": with_values(b"nan", b"inf", b"-inf", b"NaN"),
    "block-long-exponent": with_values(b"1e4294967297", b"2.5E+99999999999", b"-1e-4294967297", b"0e999999999"),
    "block-long-mantissa": with_values(b"1" * 40 + b".5", b"0." + b"0" * 60 + b"1", b"-" + b"9" * 30, b"5" * 400),
    "block-odd-numbers": with_values(b" 12.5 ", b"+2", b"0x10", b"1.5.5"),
    "block-no-declaration": envelope(params(*DEFAULT_CHILDREN)),
    "block-other-declaration": envelope(b'<?xml version="1.0" encoding="ISO-8859-1"?>' + params(*DEFAULT_CHILDREN)),
    "block-byte-order-mark": envelope(b"\xEF\xBB\xBF" + DECLARATION + params(*DEFAULT_CHILDREN)),
    "block-whitespace": envelope(DECLARATION + b"\r\n\t<PARAMS >\r\n  " + b"\r\n  ".join(DEFAULT_CHILDREN) + b"\n</PARAMS >\n"),
    "block-single-quotes": state(b"<PARAMS theme='1'><PARAM id='pan' value='-50.0'/></PARAMS>"),
    "block-wrong-type": state(b'<PARAM id="pan" value="1.0"/>'),
    "block-nested-params": state(params(params(param(b"pan", b"5.0")))),

    # The envelope.
    "envelope-wrong-magic": envelope(DECLARATION + b"<PARAMS/>", magic=b"VC2?"),
    "envelope-length-zero": envelope(DECLARATION + b"<PARAMS/>", length=0),
    "envelope-length-short": envelope(DECLARATION + params(*DEFAULT_CHILDREN), length=60),
    "envelope-length-long": envelope(DECLARATION + b"<PARAMS/>", length=0x7FFFFFFF),
    "envelope-length-negative": envelope(DECLARATION + b"<PARAMS/>", length=0xFFFFFFFF),
    "envelope-no-zero": envelope(DECLARATION + b"<PARAMS/>", zero=False),
    "envelope-zero-inside": envelope(DECLARATION + b'<PARAMS theme="1\0"/>'),
    "envelope-header-only": MAGIC + struct.pack("<I", 0),
    "envelope-text-after-zero": envelope(DECLARATION + b"<PARAMS/>") + b"<PARAMS/>\0",

    # XML constructs.
    "xml-comments": state(b"<!-- a -->" + params(b"<!-- b -->", param(b"pan", b"5.0"), b"<!---->") + b"<!-- c -->"),
    "xml-processing-instructions": envelope(DECLARATION + b'<?style x="1"?>' + params(b"<?pi data?>", param(b"pan", b"5.0"))),
    "xml-cdata": state(params(b"<![CDATA[ <PARAM id=\"pan\" value=\"9\"/> ]]>", param(b"pan", b"5.0"))),
    "xml-text": state(params(b"some text ", param(b"pan", b"5.0"), b" more")),
    "xml-named-entities": state(b'<PARAMS theme="&amp;&lt;&gt;&quot;&apos;">&amp;' + param(b"pan", b"5.0") + b"</PARAMS>"),
    "xml-numeric-entities": state(b'<PARAMS theme="&#49;&#x31;&#X41;">' + b'<PARAM id="pan" value="&#45;&#x33;0.0"/></PARAMS>'),
    "xml-odd-numeric-entities": state(b'<PARAMS a="&#0;" b="&#x110000;" c="&#99999999999;" d="&#x;" e="&#;" f="&#12"/>'),
    "xml-unknown-entities": state(b'<PARAMS a="&foo;" b="&amp" c="&;">&bar;</PARAMS>'),
    "xml-markup-entity": state(b"<PARAMS>&lt;PARAM id=\"pan\" value=\"5.0\"/&gt;</PARAMS>"),
    "xml-doctype": envelope(DECLARATION + b"<!DOCTYPE PARAMS>" + params(param(b"pan", b"5.0"))),
    "xml-doctype-entity": envelope(DECLARATION + b'<!DOCTYPE PARAMS [ <!ENTITY v "-25.0"> ]>'
                                   + b'<PARAMS><PARAM id="pan" value="&v;"/></PARAMS>'),
    "xml-doctype-nested-entities": envelope(b'<!DOCTYPE PARAMS [ <!ENTITY a "1"> <!ENTITY b "&a;&a;"> ]>'
                                            + b'<PARAMS theme="&b;"/>'),
    "xml-doctype-parameter-entity": envelope(b'<!DOCTYPE PARAMS [ <!ENTITY % p "<!ENTITY q \'2\'>"> %p; ]>'
                                             + b'<PARAMS theme="&q;"/>'),
    "xml-doctype-system": envelope(b'<!DOCTYPE PARAMS SYSTEM "params.dtd"><PARAMS theme="&x;"/>'),
    "xml-base64-attribute": state(b'<PARAMS base64:blob="3.AAAA" base64:bad="x"/>'),
    "xml-deep": state(b"<PARAMS>" + b"<a>" * 40 + b"</a>" * 40 + b"</PARAMS>"),
    "xml-many-attributes": state(b"<PARAMS " + b" ".join(b'a%d="%d"' % (i, i) for i in range(60)) + b"/>"),
    "xml-unclosed": state(b'<PARAMS><PARAM id="pan" value="5.0"/>'),
    "xml-mismatched-close": state(b'<PARAMS><PARAM id="pan" value="5.0"></WRONG></OTHER>'),
    "xml-space-after-angle": state(b'< PARAMS theme="1"/>'),
    "xml-attribute-without-value": state(b"<PARAMS theme/>"),
    "xml-two-roots": state(b'<PARAMS/><PARAMS theme="1"/>'),

    # Malformed UTF-8 in names, values and text, and at the very end.
    "utf8-valid": in_theme(b"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"),
    "utf8-lone-lead-c3": in_theme(b"a\xC3b"),
    "utf8-lone-lead-e2": in_value(b"1\xE2" b"2"),
    "utf8-lone-lead-f0-in-name": state(b"<PARAMS th\xF0eme=\"1\"/>"),
    "utf8-stray-continuation": in_theme(b"\x80\xBF"),
    "utf8-stray-continuation-in-text": state(params(b"x\xBFy", param(b"pan", b"5.0"))),
    "utf8-overlong-slash": state(b"<PARAMS theme=\"1\"\xC0\xAF>"),
    "utf8-overlong-nul": in_theme(b"\xC0\x80"),
    "utf8-overlong-three": in_theme(b"\xE0\x80\xAF\xE0\x80\x80"),
    "utf8-overlong-four": in_theme(b"\xF0\x80\x80\xAF"),
    "utf8-surrogates": in_theme(b"\xED\xA0\x80\xED\xBF\xBF"),
    "utf8-beyond-unicode": in_theme(b"\xF4\x90\x80\x80\xF5\x80\x80\x80"),
    "utf8-f8-to-ff": in_theme(bytes(range(0xF8, 0x100))),
    "utf8-reads-as-markup": state(b"\xBCPARAMS theme=\"1\"/\xBE"),
    "utf8-lead-at-end": envelope(DECLARATION + b'<PARAMS theme="1"/>\xF0'),
    "utf8-lead-at-end-of-value": envelope(DECLARATION + b'<PARAMS theme="\xE2'),
    "utf8-latin1": in_theme(b"caf\xE9xyz"),
}

# At the reader's limits, and at the most a save adds to a state: every value of a parameter
# written with the longest value text, a theme picked when the state has none (the restore
# accepts a block only when that save stays within the limits).
DEFAULT_VALUES = (b"45.0", b"2.0", b"0.0", b"100.0")
THEME_PICKED = len(b' theme="0"')
SAVE_GROWTH = sum(LONGEST_VALUE - len(value) for value in DEFAULT_VALUES) + THEME_PICKED


def padded(text_bytes, children=DEFAULT_CHILDREN):
    """A block of exactly text_bytes of text: the children inside a top element whose
    attribute pad fills the rest."""
    def text(pad):
        return DECLARATION + params(*children, attributes=b' pad="' + pad + b'"')

    return envelope(text(b"x" * (text_bytes - len(text(b"")))))


def ladder(count):
    """Empty elements, one '<' each."""
    return b"<G/>" * count


def numbered(count):
    """Attributes a0="0" and on."""
    return b"".join(b' a%d="%d"' % (i, i) for i in range(count))


def juce_escaped(value):
    """An attribute value as the framework writes it (XmlElement): letters, digits and some
    punctuation as they are, &amp; &quot; &gt; &lt;, and everything else as &#N;."""
    legal = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 .,;:-()_+=?!$#@[]/|*%~{}'\\")
    named = {"&": "&amp;", '"': "&quot;", ">": "&gt;", "<": "&lt;"}
    return "".join(c if ord(c) < 128 and ord(c) in legal else named.get(c, "&#%d;" % ord(c)) for c in value).encode()


def escaping_at_limit(unit, extra):
    """A block whose value of attribute extra is unit (a str) repeated and filled up with
    x, written in single quotes, so that its save after the most the plug-in adds is
    MAX_TEXT_BYTES + extra bytes long: each character of unit grows when written."""
    fixed = len(DECLARATION + params(*DEFAULT_CHILDREN, attributes=b' extra=""')) + SAVE_GROWTH
    room = MAX_TEXT_BYTES + extra - fixed
    count = room // len(juce_escaped(unit))
    value = unit * count + "x" * (room - count * len(juce_escaped(unit)))
    assert len(juce_escaped(value)) == room
    return state(params(*DEFAULT_CHILDREN, attributes=b" extra='" + value.encode() + b"'"))


# Each character grows when written: a quote inside single quotes, '>' (&gt;), letters
# beyond ASCII of two, three and four bytes, and control characters (&#N;).
GROWING = "\">\u00e9\u20ac\U0001F600\x01\t\x7f"

LIMITS = {
    # Text bytes: just under the reader's limit, at it with a value the save writes longer
    # ("1" as "1.0"), and where the most a save adds meets the limit or passes it by one.
    "limit-text-65535": padded(MAX_TEXT_BYTES - 1),
    "limit-text-65536-pan-1": padded(MAX_TEXT_BYTES, DEFAULT_CHILDREN[:2] + (param(b"pan", b"1"),) + DEFAULT_CHILDREN[3:]),
    "limit-save-65536": padded(MAX_TEXT_BYTES - SAVE_GROWTH),
    "limit-save-65537": padded(MAX_TEXT_BYTES - SAVE_GROWTH + 1),

    # '<': the save writes a declaration, and the restore adds a child for every parameter
    # the state lacks.
    "limit-markup-512-no-declaration": envelope(params(*DEFAULT_CHILDREN, ladder(MAX_MARKUP - 6))),
    "limit-markup-511-no-declaration": envelope(params(*DEFAULT_CHILDREN, ladder(MAX_MARKUP - 7))),
    "limit-markup-512": state(params(*DEFAULT_CHILDREN, ladder(MAX_MARKUP - 7))),
    "limit-markup-513": state(params(*DEFAULT_CHILDREN, ladder(MAX_MARKUP - 6))),
    "limit-markup-512-no-children": state(params(ladder(MAX_MARKUP - 3))),
    "limit-markup-508-no-children": state(params(ladder(MAX_MARKUP - 7))),

    # Attributes on one element: a picked theme adds one to the top element, the restore a
    # value to a parameter's child without one.
    "limit-attributes-top-63": state(params(*DEFAULT_CHILDREN, attributes=numbered(MAX_ATTRIBUTES - 1))),
    "limit-attributes-top-64": state(params(*DEFAULT_CHILDREN, attributes=numbered(MAX_ATTRIBUTES))),
    "limit-attributes-top-64-theme": state(params(*DEFAULT_CHILDREN, attributes=b' theme="1"' + numbered(MAX_ATTRIBUTES - 1))),
    "limit-attributes-top-65": state(params(*DEFAULT_CHILDREN, attributes=numbered(MAX_ATTRIBUTES + 1))),
    "limit-attributes-param-64": state(params(*DEFAULT_CHILDREN[:2], b'<PARAM id="pan" value="5.0"' + numbered(MAX_ATTRIBUTES - 2) + b"/>",
                                              DEFAULT_CHILDREN[3])),
    "limit-attributes-param-64-no-value": state(params(*DEFAULT_CHILDREN[:2], b'<PARAM id="pan"' + numbered(MAX_ATTRIBUTES - 1) + b"/>",
                                                       DEFAULT_CHILDREN[3])),
    "limit-attributes-param-63-no-value": state(params(*DEFAULT_CHILDREN[:2], b'<PARAM id="pan"' + numbered(MAX_ATTRIBUTES - 2) + b"/>",
                                                       DEFAULT_CHILDREN[3])),

    # Values that grow when written.
    "limit-escape-quotes-11000": state(params(*DEFAULT_CHILDREN, attributes=b" extra='" + b'"' * 11000 + b"'")),
    "limit-escape-e-acute-16000": state(params(*DEFAULT_CHILDREN, attributes=b' extra="' + "\u00e9".encode() * 16000 + b'"')),
    "limit-escape-quotes-at-65536": escaping_at_limit('"', 0),
    "limit-escape-quotes-at-65537": escaping_at_limit('"', 1),
    "limit-escape-mixed-at-65536": escaping_at_limit(GROWING, 0),
    "limit-escape-references": state(params(*DEFAULT_CHILDREN, attributes=b' extra="&amp;&lt;&gt;&quot;&apos;&#1;&#9;&#10;&#xE9;&#128512;"'
                                            + b" more='" + GROWING.encode() * 8 + b"'")),
    "limit-escape-in-value": with_values(pan=b"&#45;&#48;.&#48;&#48;&#48;&#48;&#57;&#57;&#57;&#57;&#57;&#57;&#57;&#57;&#57;"),
}

# Hand-written blocks of the early findings, seeds like the others.
FINDINGS = {
    "finding-overread-pi": envelope(b"<?x " + b"\xF1abc" * 40 + b"?><PARAMS/>"),
    "finding-overread-comment": envelope(b"<!-- " + b"\xFF" * 17 + b"-->\xFF"),
    "finding-overread-entity": envelope(b"<1>&" + b"\xFF" * 9 + b";"),
    "finding-hang-pi-in-element": envelope(b"<PARAMS><?x?>a</PARAMS>"),
    "finding-hang-attribute-entity": envelope(b'<P h="&\xBB\xBC'),
    "finding-memory-attribute-entity": envelope(b'<M e="&\xA3\xAE'),
    "finding-crash-doctype-be": envelope(b"<!DOCTYPE\xBE"),
    "finding-crash-doctype-e9": envelope(b"<!DOCTYPE\xE9>"),
    "finding-crash-empty-hex-reference": envelope(b"<4>&<P>&#x;"),
    "finding-stack-overflow": envelope(b"\xBCa\xBE" * 20000),
    "finding-entity-recursion": envelope(b'\xBC!DOCTYPE x [  <!ENTITY a "qqq&a;">]><PARAMS v="&a;"/>'),
    "finding-base64-huge": envelope(b'<PARAMS base64:a="2000000000."/>'),
    "finding-base64-negative": envelope(b'<PARAMS base64:a="-1."/>'),
}


def main():
    corpus = pathlib.Path(__file__).resolve().parent / "corpus"
    corpus.mkdir(exist_ok=True)

    for old in corpus.iterdir():
        old.unlink()

    for name, block in {**SEEDS, **LIMITS, **FINDINGS}.items():
        (corpus / name).write_bytes(block)

    print(f"{len(SEEDS)} seeds, {len(LIMITS)} at the limits and {len(FINDINGS)} findings in {corpus}")


if __name__ == "__main__":
    main()
