// The processor's identity read from small /proc/cpuinfo texts and CPUID
// registers: two core designs behind one masked name must come out apart.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "report/words.h"
#include "system/identify_cpu.h"

namespace shiftmask {
namespace {

// Two processors' first block and the start of a second, as Linux writes them.
const char* const zen2 = R"(processor	: 0
vendor_id	: AuthenticAMD
cpu family	: 23
model		: 49
model name	: AMD EPYC Processor
stepping	: 0
microcode	: 0x830107a
flags		: fpu sse2 hypervisor lahf_lm

processor	: 1
vendor_id	: AuthenticAMD
cpu family	: 99
)";

const char* const zen3 = R"(processor	: 0
vendor_id	: AuthenticAMD
cpu family	: 25
model		: 1
model name	: AMD EPYC Processor
stepping	: 1
microcode	: 0xa0011d1
flags		: fpu sse2 hypervisor
)";

const char* const intel = R"(processor	: 0
vendor_id	: GenuineIntel
cpu family	: 6
model		: 106
model name	: Intel(R) Xeon(R) Platinum 8375C CPU @ 2.90GHz
stepping	: 6
microcode	: 0xd0003a5
flags		: fpu vme de hypervisorx
)";

// 64-bit ARM: no vendor or model name, the implementer and part instead.
const char* const neoverse_n1 = R"(processor	: 0
BogoMIPS	: 243.75
Features	: fp asimd evtstrm aes pmull sha1 sha2 crc32 atomics
CPU implementer	: 0x41
CPU architecture: 8
CPU variant	: 0x3
CPU part	: 0xd0c
CPU revision	: 1
)";

struct Case {
  const char* name;
  const char* text;
  CpuIdentity want;
};

TEST(CpuIdentity, ReadsCpuinfo) {
  const Case cases[] = {
      {"zen2", zen2, {"AuthenticAMD", 23, 49, 0, {}, "0x830107a", true, "AMD EPYC Processor"}},
      {"zen3", zen3, {"AuthenticAMD", 25, 1, 1, {}, "0xa0011d1", true, "AMD EPYC Processor"}},
      // A flag that only starts with the word is no hypervisor.
      {"intel",
       intel,
       {"GenuineIntel",
        6,
        106,
        6,
        {},
        "0xd0003a5",
        false,
        "Intel(R) Xeon(R) Platinum 8375C CPU @ 2.90GHz"}},
      {"neoverse_n1", neoverse_n1, {"0x41", 8, 0xd0c, 1, 3, "", {}, ""}},
      // Fields a VM leaves unknown stay unset, not 0.
      {"unknown",
       "vendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: unknown\nstepping\t: -1\n",
       {"GenuineIntel", 6, {}, {}, {}, "", {}, ""}},
      {"empty", "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(identity_from_cpuinfo(c.text), c.want) << c.name;
  }
  EXPECT_TRUE(identity_from_cpuinfo("").empty());
  // The masked name is the same; the design is not.
  EXPECT_NE(identity_from_cpuinfo(zen2), identity_from_cpuinfo(zen3));
}

TEST(CpuIdentity, DecodesCpuidAsLinuxDoes) {
  struct Signature {
    const char* vendor;
    std::uint32_t eax;
    long family, model, stepping;
  };
  const Signature cases[] = {
      {"AuthenticAMD", 0x00830f10, 23, 49, 0},  // Zen 2: the extended family on 15
      {"AuthenticAMD", 0x00a00f11, 25, 1, 1},   // Zen 3
      {"GenuineIntel", 0x000606a6, 6, 106, 6},  // the extended model on family 6
      {"GenuineIntel", 0x00000f29, 15, 2, 9},   // family 15, extended family 0
      {"AuthenticAMD", 0x00000562, 5, 6, 2},    // before family 6: no extended model
      {"AuthenticAMD", 0x0ff00f00, 270, 0, 0},  // all 8 bits of the extended family
  };
  for (const Signature& s : cases) {
    const CpuIdentity id = identity_from_cpuid({s.vendor, s.eax, 0, "  AMD EPYC Processor   "});
    EXPECT_EQ(id.family, s.family) << std::hex << s.eax;
    EXPECT_EQ(id.model, s.model) << std::hex << s.eax;
    EXPECT_EQ(id.stepping, s.stepping) << std::hex << s.eax;
    EXPECT_EQ(id.vendor, s.vendor);
    EXPECT_EQ(id.model_name, "AMD EPYC Processor");
    EXPECT_EQ(id.hypervisor, false);
    EXPECT_EQ(id.microcode, "");
  }
  EXPECT_EQ(identity_from_cpuid({"GenuineIntel", 0x000606a6, 1u << 31, ""}).hypervisor, true);
}

TEST(CpuIdentity, NumbersAreDecimalUnlessWrittenInHex) {
  struct Number {
    const char* text;
    std::optional<long> want;
  };
  const Number cases[] = {
      {"010", 10},           {"8", 8},
      {"0x10", 16},          {"0X1f", 31},
      {"", std::nullopt},    {"unknown", std::nullopt},
      {"-1", std::nullopt},  {"0x", std::nullopt},
      {"12a", std::nullopt},
  };
  for (const Number& c : cases) {
    const std::string text = std::string("vendor_id\t: GenuineIntel\nstepping\t: ") + c.text + "\n";
    EXPECT_EQ(identity_from_cpuinfo(text).stepping, c.want) << "'" << c.text << "'";
  }
}

TEST(CpuIdentity, ASecondKindOfProcessorIsFoundAfterTheFirst) {
  const std::string little = R"(processor	: 0
CPU implementer	: 0x41
CPU architecture: 8
CPU variant	: 0x0
CPU part	: 0xd05
CPU revision	: 0
)";
  const std::string big = R"(processor	: 4
CPU implementer	: 0x41
CPU architecture: 8
CPU variant	: 0x1
CPU part	: 0xd0b
CPU revision	: 0

Hardware	: a board
)";
  const std::string unknown_model =
      "vendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: unknown\n";
  struct Twice {
    const char* name;
    std::string text;
    std::optional<CpuIdentity> want;
  };
  const Twice cases[] = {
      {"one kind", std::string(zen3) + "\n" + zen3, std::nullopt},
      {"two kinds", std::string(zen3) + "\n" + intel, identity_from_cpuinfo(intel)},
      {"big.LITTLE, and a block of the board", little + "\n" + little + "\n" + big,
       identity_from_cpuinfo(big)},
      {"one processor", zen3, std::nullopt},
      // A VM's processor that names its vendor and family, but not its model, is one all the same.
      {"a second kind of unknown model", std::string(zen3) + "\n" + unknown_model,
       identity_from_cpuinfo(unknown_model)},
  };
  for (const Twice& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(identity_from_cpuinfo(c.text), identity_from_cpuinfo(c.text.substr(0, 200)));
    EXPECT_EQ(unlike_first(c.text), c.want);
  }
}

TEST(CpuIdentity, AModelNameIsCutShortWhereNoRealOneIsSoLong) {
  EXPECT_EQ(shown_model_name("AMD EPYC Processor"), "AMD EPYC Processor");
  const std::string hundred(100, 'x');
  EXPECT_EQ(shown_model_name(hundred), hundred);
  const std::string cut = shown_model_name(std::string(5000, 'y'));
  EXPECT_EQ(cut, std::string(97, 'y') + "...");
  // Not in the middle of a character.
  const std::string accented = shown_model_name(std::string(96, 'z') + "\u00e9\u00e9\u00e9");
  EXPECT_EQ(accented, std::string(96, 'z') + "...");
}

TEST(CpuIdentity, InWords) {
  EXPECT_EQ(identity_words(identity_from_cpuinfo(zen3)),
            "AuthenticAMD family 25 model 1 stepping 1, microcode 0xa0011d1, under a hypervisor");
  EXPECT_EQ(identity_words(identity_from_cpuinfo(intel)),
            "GenuineIntel family 6 model 106 stepping 6, microcode 0xd0003a5, no hypervisor");
  EXPECT_EQ(identity_words(identity_from_cpuinfo(neoverse_n1)),
            "implementer 0x41 architecture 8 part 0xd0c variant 3 revision 1, microcode unknown");
  EXPECT_EQ(identity_words(identity_from_cpuinfo("model name\t: Some CPU\n")), "unknown");
}

}  // namespace
}  // namespace shiftmask
