#!/usr/bin/env python3
"""The attribution of callgrind's counts to parties, on a small profile written by hand."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import count  # noqa: E402

# The library calls memcpy, malloc, qsort (which calls back into the library's comparator) and
# jsoncpp; jsoncpp calls memcpy too; the interface code calls a standard template that the
# linker put into the program. Costs in the form callgrind writes with --dump-line=no.
PROFILE = """\
# callgrind format
events: Ir

ob=/build/lib/audioremote.connect.default-impl.so
fn=VIR_AUDIO_REMOTE::WriteStreamBufferCB(char const*)
0 100
cob=/lib/x86_64-linux-gnu/libc.so.6
cfn=memcpy
calls=1 0
0 30
cob=/lib/x86_64-linux-gnu/libc.so.6
cfn=malloc
calls=2 0
0 50
cob=/lib/x86_64-linux-gnu/libc.so.6
cfn=qsort
calls=1 0
0 100
cob=/usr/lib/x86_64-linux-gnu/libjsoncpp.so.25
cfn=Json::FastWriter::write(Json::Value const&)
calls=1 0
0 170
cob=/build/lib/libvendor.qarvo.hardware.audioremote-V1-ndk.so
cfn=Bp::sendMsg()
calls=1 0
0 25
fn=Compare(void const*, void const*)
0 40

ob=/lib/x86_64-linux-gnu/libc.so.6
fn=memcpy
0 50
fn=malloc
0 50
fn=qsort
0 60
cob=/build/lib/audioremote.connect.default-impl.so
cfn=Compare(void const*, void const*)
calls=4 0
0 40

ob=/usr/lib/x86_64-linux-gnu/libjsoncpp.so.25
fn=Json::FastWriter::write(Json::Value const&)
0 150
cob=/lib/x86_64-linux-gnu/libc.so.6
cfn=memcpy
calls=1 0
0 20

ob=/build/lib/libvendor.qarvo.hardware.audioremote-V1-ndk.so
fn=Bp::sendMsg()
0 15
cob=/build/bin/ar_count
cfn=std::vector<unsigned char, std::allocator<unsigned char> >::_M_default_append(unsigned long)
calls=1 0
0 10

ob=/build/bin/ar_count
fn=std::vector<unsigned char, std::allocator<unsigned char> >::_M_default_append(unsigned long)
0 10
"""


class AttributionTest(unittest.TestCase):
    def parties(self):
        with tempfile.NamedTemporaryFile("w", suffix=".out", delete=False) as f:
            f.write(PROFILE)
        try:
            return count.attribute(*count.parse_callgrind(f.name))
        finally:
            os.unlink(f.name)

    def test_each_party_gets_its_own_and_its_runtime_calls(self):
        parties = self.parties()
        # Its own 100 and the comparator's 40, memcpy's 30, and qsort's own 60 but not the
        # comparator's 40 a second time.
        self.assertAlmostEqual(parties["library"], 230)
        self.assertAlmostEqual(parties["jsoncpp"], 170)
        self.assertAlmostEqual(parties["allocator"], 50)
        # A standard template works for its caller, wherever the linker put it.
        self.assertAlmostEqual(parties["interface"], 25)
        self.assertNotIn("bench", parties)

    def test_nothing_is_lost_or_counted_twice(self):
        self.assertAlmostEqual(sum(self.parties().values()), 100 + 40 + 50 + 50 + 60 + 150 + 15 + 10)


if __name__ == "__main__":
    unittest.main()
