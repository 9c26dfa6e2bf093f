// Each atom against bytes written out by hand from the QuickTime layout.
#include "MovBytes.h"

#include "Avc1Atom.h"
#include "DrefAtom.h"
#include "H263Atom.h"
#include "HdlrAtom.h"
#include "MdhdAtom.h"
#include "MvhdAtom.h"
#include "SimpleAtom.h"
#include "SmhdAtom.h"
#include "SowtAtom.h"
#include "StcoAtom.h"
#include "StscAtom.h"
#include "StsdAtom.h"
#include "StssAtom.h"
#include "StszAtom.h"
#include "SttsAtom.h"
#include "TkhdAtom.h"
#include "VmhdAtom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

using namespace lumo;
using movtest::Bytes;
using movtest::Serialize;

namespace {

// A baseline SPS: profile 66, level 30, sps id 0, log2_max_frame_num_minus4 0,
// poc type 2, 1 reference frame, no gaps, 22 x 18 macroblocks (352 x 288),
// frame_mbs_only, direct 8x8, no cropping, no VUI.
const std::vector<uint8_t> kCifSps = {0x67, 0x42, 0xC0, 0x1E, 0xDA, 0x05, 0x82, 0x59};
// The picture parameter set goes into avcC unchanged, after its count octet and 16-bit length, as
// the Avc1 cases expect.
const std::vector<uint8_t> kPps = {0x68, 0xCE, 0x3C, 0x80};

// Expected bytes of a QuickTime video sample description without extension atoms, 86 bytes in all:
// size and type, six reserved bytes, data reference index 1, version and revision, vendor, two
// quality fields, width and height as 16-bit integers, 72 dpi resolutions in 16.16, data size 0,
// the frame count, a 32-byte empty name, depth 24 and colour table id -1. The size is passed in so
// that avc1 can count its avcC child.
Bytes VideoDescriptionStart(const char* type, uint32_t size, uint32_t w, uint32_t h, uint32_t frames)
{
    Bytes b;
    b.u32(size).str(type).zeros(6).u16(1).u32(0).u32(0).u32(0x300).u32(0x300).u16(w).u16(h);
    b.u32(0x00480000).u32(0x00480000).u32(0).u16(frames).zeros(32).u16(0x18).u16(0xFFFF);
    return b;
}

// One parameterised case: a factory for the atom under test and the bytes its serialisation must
// equal byte for byte.
struct AtomCase {
    const char* name;
    std::function<std::unique_ptr<CAtomBase>()> make;
    Bytes expected;
};

std::vector<AtomCase> Cases()
{
    std::vector<AtomCase> cases;
    // A container without children is its header alone: 4 bytes of size and 4 of type.
    cases.push_back({"EmptyContainer", [] { return std::make_unique<CSimpleAtom>("moov"); },
                     Bytes().u32(8).str("moov")});
    // dinf is 8 + 28 = 36. dref is 8 header bytes, 4 of version and flags, a 4-byte entry count
    // and one 12-byte url entry whose flag 1 marks the media as in this same file.
    cases.push_back({"ContainerSizeCoversChildren",
                     [] {
                         auto dinf = std::make_unique<CSimpleAtom>("dinf");
                         dinf->AddChild(std::make_unique<CDrefAtom>());
                         dinf->AddChild(nullptr); // ignored
                         return dinf;
                     },
                     Bytes().u32(36).str("dinf").u32(28).str("dref").u32(0).u32(1).u32(12).str("url ").u8(0).u24(1)});
    // stsd is 16 bytes (header, version and flags, count 2) + 86 for h263 + 36 for sowt = 138,
    // with the children in the order they were added.
    cases.push_back({"StsdTwoDescriptionsInOrder",
                     [] {
                         auto stsd = std::make_unique<CStsdAtom>();
                         auto h263 = std::make_unique<CH263Atom>();
                         h263->m_nWidth = 176;
                         h263->m_nHeight = 144;
                         stsd->AddChild(std::move(h263));
                         auto sowt = std::make_unique<CSowtAtom>();
                         sowt->m_nSampleRate = 8000;
                         stsd->AddChild(std::move(sowt));
                         return stsd;
                     },
                     Bytes().u32(16 + 86 + 36).str("stsd").u32(0).u32(2)
                         .raw(VideoDescriptionStart("h263", 86, 176, 144, 1).v)
                         .u32(36).str("sowt").zeros(6).u16(1).u16(0).u16(0).u32(0).u16(1).u16(16).u16(0).u32(8000).u16(0)});
    // 16 bytes: header, version and flags, and an entry count of 0.
    cases.push_back({"SttsEmpty", [] { return std::make_unique<CSttsAtom>(); },
                     Bytes().u32(16).str("stts").u32(0).u32(0)});
    // Each entry is a sample count and a duration, 8 bytes: 16 + 2 × 8 = 32.
    cases.push_back({"SttsEntries",
                     [] {
                         auto a = std::make_unique<CSttsAtom>();
                         a->m_vecEntries = {{1, 40}, {3, 33}};
                         return a;
                     },
                     Bytes().u32(32).str("stts").u32(0).u32(2).u32(1).u32(40).u32(3).u32(33)});
    // Sync sample numbers, 4 bytes each: 16 + 3 × 4 = 28.
    cases.push_back({"Stss",
                     [] {
                         auto a = std::make_unique<CStssAtom>();
                         a->m_vecEntries = {1, 31, 61};
                         return a;
                     },
                     Bytes().u32(28).str("stss").u32(0).u32(3).u32(1).u32(31).u32(61)});
    // Entries of first chunk, samples per chunk and description index, 12 bytes each: 16 + 2 × 12
    // = 40.
    cases.push_back({"Stsc",
                     [] {
                         auto a = std::make_unique<CStscAtom>();
                         a->m_vecEntries = {{1, 20, 1}, {4, 7, 2}};
                         return a;
                     },
                     Bytes().u32(40).str("stsc").u32(0).u32(2).u32(1).u32(20).u32(1).u32(4).u32(7).u32(2)});
    // With sizes that vary, the one-size field is 0 and the count written is the table's 3
    // entries, not m_nSampleCount: 20 + 3 × 4 = 32.
    cases.push_back({"StszVariable",
                     [] {
                         auto a = std::make_unique<CStszAtom>();
                         a->m_nSampleCount = 99; // not used for variable sizes
                         a->m_vecEntries = {5000, 12, 70000};
                         return a;
                     },
                     Bytes().u32(32).str("stsz").u32(0).u32(0).u32(3).u32(5000).u32(12).u32(70000)});
    // With m_bConstantSize the atom is 20 bytes: the one size written is the first entry, 2, the
    // count is m_nSampleCount, and no table follows.
    cases.push_back({"StszConstant",
                     [] {
                         auto a = std::make_unique<CStszAtom>();
                         a->m_bConstantSize = true;
                         a->m_nSampleCount = 16000;
                         a->m_vecEntries = {2, 9, 9};
                         return a;
                     },
                     Bytes().u32(20).str("stsz").u32(0).u32(2).u32(16000)});
    // 0xFFFFFFFF still fits 32 bits, so the table stays stco with 4-byte offsets: 16 + 2 × 4 = 24.
    cases.push_back({"Stco32",
                     [] {
                         auto a = std::make_unique<CStcoAtom>();
                         a->m_vecEntries = {56, 0xFFFFFFFFu};
                         return a;
                     },
                     Bytes().u32(24).str("stco").u32(0).u32(2).u32(56).u32(0xFFFFFFFFu)});
    // Once one offset reaches 2^32 the same atom writes itself as co64 with 8-byte offsets for
    // every entry, the small first one too: 16 + 3 × 8 = 40.
    cases.push_back({"Co64PastFourGiB",
                     [] {
                         auto a = std::make_unique<CStcoAtom>();
                         a->m_vecEntries = {56, 0x100000000ull, 0x2000000A0ull};
                         return a;
                     },
                     Bytes().u32(40).str("co64").u32(0).u32(3).u64(56).u64(0x100000000ull).u64(0x2000000A0ull)});
    // Version 0 tkhd, 92 bytes, flags 0xF. Layer -1 is written as 0xFFFF; the position goes into
    // the matrix's translation as 16.16 values, 13 as 13 << 16 and -12 as 0xFFF40000; width and
    // height are 16.16 as well.
    cases.push_back({"TkhdVideoLayer",
                     [] {
                         auto a = std::make_unique<CTkhdAtom>();
                         a->m_nWidth = 293;
                         a->m_nHeight = 240;
                         a->m_nX = 13;
                         a->m_nY = -12; // low 16 bits as the integer part
                         a->m_nLayer = -1;
                         a->m_nTrackId = 2;
                         a->m_nDuration = 61234;
                         return a;
                     },
                     Bytes().u32(92).str("tkhd").u8(0).u24(0xF).u32(0).u32(0).u32(2).u32(0).u32(61234).zeros(8)
                         .u16(0xFFFF).u16(0).u16(0x100).u16(0)
                         .u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(13u << 16).u32(0xFFF40000u)
                         .u32(0x40000001).u32(293u << 16).u32(240u << 16)});
    // A sound track keeps the same 92-byte layout with translation, width and height all 0; the
    // 0x100 after the alternate group is volume 1.0 in 8.8, as the video track has it.
    cases.push_back({"TkhdSoundLayer",
                     [] {
                         auto a = std::make_unique<CTkhdAtom>();
                         a->m_nLayer = 0;
                         a->m_nTrackId = 4;
                         a->m_nDuration = 20;
                         return a;
                     },
                     Bytes().u32(92).str("tkhd").u8(0).u24(0xF).u32(0).u32(0).u32(4).u32(0).u32(20).zeros(8)
                         .u16(0).u16(0).u16(0x100).u16(0)
                         .u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(0).u32(0).u32(0x40000001)
                         .u32(0).u32(0)});
    // Version 0 mvhd, 108 bytes: header, version and flags, two 4-byte dates left at 0, time
    // scale, duration, rate 1.0 in 16.16, volume 1.0 in 8.8, 10 reserved bytes, a 36-byte identity
    // matrix, 24 zero bytes and the next track id.
    cases.push_back({"Mvhd",
                     [] {
                         auto a = std::make_unique<CMvhdAtom>();
                         a->m_nNextTrackId = 5;
                         a->m_nTimeScale = 1000;
                         a->m_nDuration = 3600000;
                         return a;
                     },
                     Bytes().u32(108).str("mvhd").u32(0).u32(0).u32(0).u32(1000).u32(3600000).u32(0x10000).u16(0x100)
                         .zeros(10).u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(0).u32(0).u32(0x40000000)
                         .zeros(24).u32(5)});
    // Version 0 mdhd, 32 bytes: dates 0, time scale 16000, duration 320 (20 ms), then 16-bit
    // language and quality, both 0.
    cases.push_back({"Mdhd",
                     [] {
                         auto a = std::make_unique<CMdhdAtom>();
                         a->m_nTimeScale = 16000;
                         a->m_nDuration = 320;
                         return a;
                     },
                     Bytes().u32(32).str("mdhd").u32(0).u32(0).u32(0).u32(16000).u32(320).u16(0).u16(0)});
    // The call's start as creation and modification date: 32-bit fields
    // while the date fits, version 1 with 64-bit dates and duration after.
    cases.push_back({"MvhdDated",
                     [] {
                         // The date set from 1700000000 is written as 3782844800 = 1700000000 +
                         // 2082844800, which fits 32 bits, so the atom keeps version 0 and 108
                         // bytes.
                         auto a = std::make_unique<CMvhdAtom>();
                         a->m_nNextTrackId = 2;
                         a->m_nTimeScale = 1000;
                         a->m_nDuration = 6000;
                         a->m_dates.SetBoth(QuickTimeSeconds(1700000000));
                         return a;
                     },
                     Bytes().u32(108).str("mvhd").u32(0).u32(3782844800u).u32(3782844800u).u32(1000).u32(6000)
                         .u32(0x10000).u16(0x100).zeros(10).u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0)
                         .u32(0).u32(0).u32(0x40000000).zeros(24).u32(2)});
    cases.push_back({"MvhdAfter2040",
                     [] {
                         // 4000000000 + 2082844800 = 6082844800 passes 2^32 = 4294967296, so
                         // version 1: both dates and the duration grow to 8 bytes, 108 + 3 × 4 =
                         // 120.
                         auto a = std::make_unique<CMvhdAtom>();
                         a->m_nNextTrackId = 2;
                         a->m_nTimeScale = 1000;
                         a->m_nDuration = 6000;
                         a->m_dates.SetBoth(QuickTimeSeconds(4000000000u));
                         return a;
                     },
                     Bytes().u32(120).str("mvhd").u8(1).u24(0).u64(6082844800ull).u64(6082844800ull).u32(1000)
                         .u64(6000).u32(0x10000).u16(0x100).zeros(10).u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000)
                         .u32(0).u32(0).u32(0).u32(0x40000000).zeros(24).u32(2)});
    cases.push_back({"MdhdAfter2040",
                     [] {
                         // The same switch in mdhd: 32 + 12 = 44 bytes, with 64-bit dates and
                         // duration.
                         auto a = std::make_unique<CMdhdAtom>();
                         a->m_nTimeScale = 16000;
                         a->m_nDuration = 320;
                         a->m_dates.SetBoth(QuickTimeSeconds(4000000000u));
                         return a;
                     },
                     Bytes().u32(44).str("mdhd").u8(1).u24(0).u64(6082844800ull).u64(6082844800ull).u32(16000).u64(320)
                         .u16(0).u16(0)});
    cases.push_back({"TkhdInsetDated",
                     [] {
                         // Layer -2 is written as 0xFFFE, x and y as 1065 << 16 and 788 << 16; the
                         // date from 1700000000 fits 32 bits, so the atom stays 92 bytes.
                         auto a = std::make_unique<CTkhdAtom>();
                         a->m_nWidth = 190;
                         a->m_nHeight = 156;
                         a->m_nX = 1065;
                         a->m_nY = 788;
                         a->m_nLayer = -2; // in front of a track at -1
                         a->m_nTrackId = 2;
                         a->m_nDuration = 3000;
                         a->m_dates.SetBoth(QuickTimeSeconds(1700000000));
                         return a;
                     },
                     Bytes().u32(92).str("tkhd").u8(0).u24(0xF).u32(3782844800u).u32(3782844800u).u32(2).u32(0)
                         .u32(3000).zeros(8).u16(0xFFFE).u16(0).u16(0x100).u16(0)
                         .u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(1065u << 16).u32(788u << 16)
                         .u32(0x40000001).u32(190u << 16).u32(156u << 16)});
    cases.push_back({"TkhdAfter2040",
                     [] {
                         // Version 1 tkhd: 92 + 12 = 104 bytes, with the flags 0xF still after the
                         // version octet.
                         auto a = std::make_unique<CTkhdAtom>();
                         a->m_nLayer = 0;
                         a->m_nTrackId = 3;
                         a->m_nDuration = 20;
                         a->m_dates.SetBoth(QuickTimeSeconds(4000000000u));
                         return a;
                     },
                     Bytes().u32(104).str("tkhd").u8(1).u24(0xF).u64(6082844800ull).u64(6082844800ull).u32(3).u32(0)
                         .u64(20).zeros(8).u16(0).u16(0).u16(0x100).u16(0)
                         .u32(0x10000).u32(0).u32(0).u32(0).u32(0x10000).u32(0).u32(0).u32(0).u32(0x40000001)
                         .u32(0).u32(0)});
    cases.push_back({"HdlrSound",
                     [] {
                         // hdlr with a Pascal-string name: 8 header + 4 version and flags + 8 for
                         // type and subtype + 12 zero bytes + 1 length octet + 12 name bytes = 45;
                         // m_bSound gives the subtype soun.
                         auto a = std::make_unique<CHdlrAtom>();
                         a->m_bSound = 1;
                         return a;
                     },
                     Bytes().u32(45).str("hdlr").u32(0).str("mhlr").str("soun").zeros(12).u8(12).str("MyTestFile!!")});
    // Without m_bSound the subtype is vide; the default name is the same 12 bytes.
    cases.push_back({"HdlrVideo", [] { return std::make_unique<CHdlrAtom>(); },
                     Bytes().u32(45).str("hdlr").u32(0).str("mhlr").str("vide").zeros(12).u8(12).str("MyTestFile!!")});
    cases.push_back({"HdlrDataHandlerNamed",
                     [] {
                         // m_bDataHandler makes the type dhlr and the subtype alis even with
                         // m_bSound set; the 2-byte name gives 45 − 10 = 35 bytes.
                         auto a = std::make_unique<CHdlrAtom>();
                         a->m_bDataHandler = 1;
                         a->m_bSound = 1;
                         std::strcpy(a->m_szName, "DH");
                         return a;
                     },
                     Bytes().u32(35).str("hdlr").u32(0).str("dhlr").str("alis").zeros(12).u8(2).str("DH")});
    // 20 bytes: version and flags 0, graphics mode 0x40 and three 16-bit opcolor values of 0x800.
    cases.push_back({"Vmhd", [] { return std::make_unique<CVmhdAtom>(); },
                     Bytes().u32(20).str("vmhd").u32(0).u16(0x40).u16(0x800).u16(0x800).u16(0x800)});
    // 16 bytes: version and flags, then a 16-bit balance and 16 reserved bits, all 0.
    cases.push_back({"Smhd", [] { return std::make_unique<CSmhdAtom>(); },
                     Bytes().u32(16).str("smhd").u32(0).u16(0).u16(0)});
    cases.push_back({"Dref", [] { return std::make_unique<CDrefAtom>(); },
                     Bytes().u32(28).str("dref").u32(0).u32(1).u32(12).str("url ").u8(0).u24(1)});
    cases.push_back({"Sowt16kMono",
                     [] {
                         // 36-byte sound description: after the data reference index come version,
                         // revision and vendor 0, 1 channel, 16 bits, compression id 0 and packet
                         // size 0, then the rate in the integer half of a 16.16 value; here the
                         // last six bytes are spelled octet by octet.
                         auto a = std::make_unique<CSowtAtom>();
                         a->m_nSampleRate = 16000;
                         return a;
                     },
                     Bytes().u32(36).str("sowt").zeros(6).u16(1).u16(0).u16(0).u32(0).u16(1).u16(16).u16(0)
                         .u8(0).u8(0).u8(0x3E).u8(0x80).u8(0).u8(0)});
    cases.push_back({"Sowt44kStereo",
                     [] {
                         // m_bStereo writes 2 channels; 44100 still fits the 16-bit integer half
                         // of the rate.
                         auto a = std::make_unique<CSowtAtom>();
                         a->m_nSampleRate = 44100;
                         a->m_bStereo = true;
                         return a;
                     },
                     Bytes().u32(36).str("sowt").zeros(6).u16(1).u16(0).u16(0).u32(0).u16(2).u16(16).u16(0)
                         .u32(44100).u16(0)});
    cases.push_back({"H263",
                     [] {
                         // h263 is the bare 86-byte video description with frame count 1 and no
                         // extension atoms.
                         auto a = std::make_unique<CH263Atom>();
                         a->m_nWidth = 704;
                         a->m_nHeight = 576;
                         return a;
                     },
                     VideoDescriptionStart("h263", 86, 704, 576, 1)});
    cases.push_back({"Avc1SizeFromSps",
                     [] {
                         // avc1 = 86 + avcC 31 = 117, written as 105 + 8 + 4; avcC = 19 fixed
                         // bytes + SPS 8 + PPS 4. Width and height come from the SPS, 352 × 288;
                         // the profile, compatibility and level octets copy SPS bytes 1 to 3; 0xFF
                         // and 0xE1 carry 4-byte NAL lengths and one SPS, with their reserved bits
                         // set; the frame count is 0.
                         auto a = std::make_unique<CAvc1Atom>();
                         a->SetParameterSets(kCifSps.data(), uint32_t(kCifSps.size()), kPps.data(), uint32_t(kPps.size()));
                         a->m_nWidth = 1; // the SPS wins
                         a->m_nHeight = 1;
                         return a;
                     },
                     VideoDescriptionStart("avc1", 105 + 8 + 4, 352, 288, 0)
                         .u32(19 + 8 + 4).str("avcC").u8(1).u8(0x42).u8(0xC0).u8(0x1E).u8(0xFF).u8(0xE1)
                         .u16(8).raw(kCifSps).u8(1).u16(4).raw(kPps)});
    cases.push_back({"Avc1UnreadableSpsKeepsGivenSize",
                     [] {
                         // A three-byte SPS yields profile and compatibility but no level, so the
                         // level octet is 0 and the 640 × 480 set on the atom is kept; avcC is 19
                         // + 3 + 4 = 26.
                         auto a = std::make_unique<CAvc1Atom>();
                         const uint8_t sps[] = {0x67, 0x42, 0xC0};
                         a->SetParameterSets(sps, 3, kPps.data(), uint32_t(kPps.size()));
                         a->m_nWidth = 640;
                         a->m_nHeight = 480;
                         return a;
                     },
                     VideoDescriptionStart("avc1", 105 + 3 + 4, 640, 480, 0)
                         .u32(19 + 3 + 4).str("avcC").u8(1).u8(0x42).u8(0xC0).u8(0).u8(0xFF).u8(0xE1)
                         .u16(3).u8(0x67).u8(0x42).u8(0xC0).u8(1).u16(4).raw(kPps)});
    return cases;
}

// Each case becomes its own test, named after AtomCase::name by the generator below.
class AtomBytes : public ::testing::TestWithParam<AtomCase> {};

TEST_P(AtomBytes, SerialisesToTheLayout)
{
    // Checks the atom's predicted total size, its serialised bytes, and that the hand-written
    // bytes' own size field covers them all, so a miscounted expected layout fails too.
    const AtomCase& c = GetParam();
    const std::unique_ptr<CAtomBase> atom = c.make();
    EXPECT_EQ(atom->GetTotalSize(), c.expected.v.size());
    EXPECT_EQ(Serialize(*atom), c.expected.v);
    // The header's size field is the whole atom with its children.
    ASSERT_GE(c.expected.v.size(), 8u);
    EXPECT_EQ(movtest::ReadU32(c.expected.v, 0), c.expected.v.size());
}

INSTANTIATE_TEST_SUITE_P(Atoms, AtomBytes, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<AtomCase>& info) { return std::string(info.param.name); });

TEST(AtomWrite, WrongSizeLeavesBufferUntouched)
{
    CSttsAtom stts;
    stts.m_vecEntries = {{2, 33}};
    // Write and WriteSelf take only the exact size: one byte short or one over returns nonzero and
    // leaves the 0xAB-filled buffer unchanged; the buffer has one spare byte so the oversized call
    // stays inside it.
    for (int delta : {-1, 1}) {
        std::vector<uint8_t> buffer(stts.GetTotalSize() + 1, 0xAB);
        EXPECT_NE(stts.Write(buffer.data(), stts.GetTotalSize() + delta), 0) << delta;
        EXPECT_NE(stts.WriteSelf(buffer.data(), stts.GetSelfSize() + delta), 0) << delta;
        EXPECT_EQ(buffer, std::vector<uint8_t>(buffer.size(), 0xAB)) << delta;
    }
}

TEST(AtomWrite, WriteSelfLeavesChildrenOut)
{
    // WriteSelf fills exactly 8 bytes, the header only, yet its size field is the total: 8 + 16
    // for smhd = 24.
    CSimpleAtom trak("trak");
    trak.AddChild(std::make_unique<CSmhdAtom>());
    std::vector<uint8_t> buffer(8, 0);
    ASSERT_EQ(trak.WriteSelf(buffer.data(), buffer.size()), 0);
    EXPECT_EQ(buffer, Bytes().u32(24).str("trak").v); // the size still counts the child
}

// An atom whose body disagrees with the size it claims must make the write fail.
class CLyingAtom : public CAtomBase {
public:
    CLyingAtom() : CAtomBase(FourCC("lies")) {}
    // Claims 8 header bytes + 4, while WriteFields below writes 8, so the body runs 4 bytes past
    // the claim.
    uint32_t GetSelfSize() const override { return 12; }

protected:
    void WriteFields(CBigEndianWriter& out) const override { out.WriteU64(0); }
};

TEST(AtomWrite, BodyLongerThanClaimedFails)
{
    // The bad atom sits two levels down, so the failure has to reach the outer Write; stderr is
    // captured to check the message.
    CSimpleAtom moov("moov");
    auto trak = std::make_unique<CSimpleAtom>("trak");
    trak->AddChild(std::make_unique<CLyingAtom>());
    moov.AddChild(std::move(trak));
    std::vector<uint8_t> buffer(moov.GetTotalSize());
    ::testing::internal::CaptureStderr();
    EXPECT_NE(moov.Write(buffer.data(), buffer.size()), 0);
    const std::string complaint = ::testing::internal::GetCapturedStderr();
#ifndef NDEBUG
    // Debug builds name the atom that broke its size.
    EXPECT_NE(complaint.find("moov/trak/lies"), std::string::npos) << complaint;
#else
    // Release builds write nothing to stderr for the failure.
    EXPECT_EQ(complaint, "");
#endif
}

TEST(AtomWrite, NestedTreeMatchesHandLayout)
{
    // stbl { stts{}, stco{100} } inside minf: sizes nest.
    CSimpleAtom minf("minf");
    // 52 = 8 + stbl 44; 44 = 8 + stts 16 + stco 20; stco is 16 + one 4-byte offset.
    auto stbl = std::make_unique<CSimpleAtom>("stbl");
    stbl->AddChild(std::make_unique<CSttsAtom>());
    auto stco = std::make_unique<CStcoAtom>();
    stco->m_vecEntries = {100};
    stbl->AddChild(std::move(stco));
    minf.AddChild(std::move(stbl));
    const Bytes expected = Bytes().u32(52).str("minf").u32(44).str("stbl").u32(16).str("stts").u32(0).u32(0)
                               .u32(20).str("stco").u32(0).u32(1).u32(100);
    EXPECT_EQ(Serialize(minf), expected.v);
}

} // namespace
