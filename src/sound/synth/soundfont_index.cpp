/*
 * Indexes a SoundFont's preset data and cuts from it a preset-data list holding one preset. read
 * checks the RIFF layout and the INFO, sdta and pdta lists in that order, loads the nine
 * preset-data parts as raw little-endian records, checks that their index lists are in order and
 * that zones name only instruments and samples that exist, then sorts the presets by bank and
 * program. find looks a preset up in that sorted list. tailFor builds a new pdta LIST with just
 * that preset, the instruments it uses and their samples, renumbered from zero. tailFor relies on
 * read's checks to stay inside the stored records.
 */
#include "sound/synth/soundfont_index.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

namespace varnel::sound {

namespace {

using Bytes = std::vector<std::uint8_t>;

// Record sizes of the preset data's nine parts.
constexpr std::size_t kPhdr = 38, kBag = 4, kMod = 10, kGen = 4, kInst = 22, kShdr = 46;
// Generator numbers whose amount is an index: a preset zone's instrument and an instrument zone's
// sample.
constexpr unsigned kInstrumentGenerator = 41, kSampleGenerator = 53;

// Little-endian 16-bit read with no bounds check; callers keep at + 1 inside b, as read's checks
// make sure.
unsigned u16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
// The top byte is widened first so that shifting a byte of 0x80 or more by 24 does not overflow
// int.
std::uint32_t u32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void put16(Bytes& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void append16(Bytes& b, unsigned v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void append32(Bytes& b, std::uint32_t v) {
    append16(b, v & 0xffff);
    append16(b, v >> 16);
}
void appendTag(Bytes& b, const char* tag) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}
// Copies records [first, end) of the given size, so first = 3, end = 5 with 4-byte records copies
// bytes 12 to 20.
void appendRange(Bytes& to, const Bytes& from, std::size_t record, std::size_t first, std::size_t end) {
    to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(first * record),
              from.begin() + static_cast<std::ptrdiff_t>(end * record));
}
// A terminal record: its name and zeros, with a bag index where the record has one.
void appendTerminal(Bytes& b, const char* name, std::size_t size) {
    // The record is zero-filled before the name goes in, so the name's terminating zero and every
    // index field start as 0 and callers patch the bag index afterwards.
    const std::size_t at = b.size();
    b.resize(at + size, 0);
    std::memcpy(b.data() + at, name, std::strlen(name));
}

struct File {
    std::FILE* f;
    explicit File(const std::string& path) : f(std::fopen(path.c_str(), "rb")) {}
    ~File() {
        if (f) std::fclose(f);
    }
    // False on a failed seek or a short read, so a chunk that runs past the end of the file is
    // refused rather than half filled.
    bool readAt(std::uint64_t at, void* to, std::size_t n) const {
        return ::fseeko(f, static_cast<off_t>(at), SEEK_SET) == 0 && std::fread(to, 1, n, f) == n;
    }
};

// Zones (bags) index their generators and modulators, headers (presets, instruments) index
// their zones; each index list must be monotonic and end inside what it indexes.
bool monotonic(const Bytes& records, std::size_t size, std::size_t field, std::size_t limit) {
    unsigned last = 0;
    // Checks every whole record, the terminal one included, so the end index of the last real
    // entry is bounded too.
    for (std::size_t at = 0; at + size <= records.size(); at += size) {
        const unsigned v = u16(records, at + field);
        if (v < last || v > limit) return false;
        last = v;
    }
    return true;
}

// The value of the first generator `oper` in generators [first, end): the one FluidSynth
// takes, everything after it in the zone being discarded. -1 when there is none.
long firstGenerator(const Bytes& gens, std::size_t first, std::size_t end, unsigned oper) {
    // Amounts are unsigned 16-bit, so -1 can only mean absent, and it passes read's upper-bound
    // checks.
    for (std::size_t g = first; g < end; ++g)
        if (u16(gens, g * kGen) == oper) return u16(gens, g * kGen + 2);
    return -1;
}

}  // namespace

// Each failure returns null and leaves a short reason in why; nothing partly read is returned.
std::unique_ptr<SoundFontIndex> SoundFontIndex::read(const std::string& path, std::string& why) {
    const File file(path);
    if (!file.f) {
        why = "cannot be opened";
        return nullptr;
    }
    if (::fseeko(file.f, 0, SEEK_END) != 0) {
        why = "cannot be read";
        return nullptr;
    }
    // The RIFF size counts from after its own 8 bytes, so it plus 8 must equal this file size
    // exactly.
    const std::uint64_t size = static_cast<std::uint64_t>(::ftello(file.f));
    std::uint8_t head[12];
    if (!file.readAt(0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "sfbk", 4) != 0 || u32(head + 4) + std::uint64_t{8} != size) {
        why = "not a SoundFont";
        return nullptr;
    }
    // The three lists, one after the other as FluidSynth reads them.
    std::uint64_t at = 12;
    // Each list must follow the previous one directly: at moves by 8 plus the list's stated size.
    const char* const lists[] = {"INFO", "sdta", "pdta"};
    std::uint64_t pdtaStart = 0, pdtaSize = 0;
    for (const char* list : lists) {
        std::uint8_t chunk[12];
        if (!file.readAt(at, chunk, sizeof chunk) || std::memcmp(chunk, "LIST", 4) != 0 ||
            std::memcmp(chunk + 8, list, 4) != 0 || at + 8 + u32(chunk + 4) > size) {
            why = std::string("no ") + list + " list where FluidSynth looks for it";
            return nullptr;
        }
        // Comparing pointers is enough here, since list always points into lists itself.
        if (list == lists[2]) {
            pdtaStart = at;
            pdtaSize = u32(chunk + 4);
        }
        at += 8 + u32(chunk + 4);
    }
    std::unique_ptr<SoundFontIndex> index(new SoundFontIndex());
    // kept_ records where the pdta list starts in the file.
    index->kept_ = pdtaStart;
    struct Part {
        const char* tag;
        std::size_t record;
        Bytes* to;
    };
    const Part parts[] = {
        {"phdr", kPhdr, &index->phdr_}, {"pbag", kBag, &index->pbag_},  {"pmod", kMod, &index->pmod_},
        {"pgen", kGen, &index->pgen_},  {"inst", kInst, &index->inst_}, {"ibag", kBag, &index->ibag_},
        {"imod", kMod, &index->imod_},  {"igen", kGen, &index->igen_},  {"shdr", kShdr, &index->shdr_}};
    // The first part follows the pdta list's 12-byte header: "LIST", its size, "pdta".
    at = pdtaStart + 12;
    const std::uint64_t pdtaEnd = pdtaStart + 8 + pdtaSize;
    for (const Part& part : parts) {
        std::uint8_t chunk[8];
        // A size that is not a whole number of records, or a part running past the pdta list's
        // end, is refused.
        if (!file.readAt(at, chunk, sizeof chunk) || std::memcmp(chunk, part.tag, 4) != 0 ||
            u32(chunk + 4) % part.record != 0 || at + 8 + u32(chunk + 4) > pdtaEnd) {
            why = std::string("preset data without a readable ") + part.tag;
            return nullptr;
        }
        part.to->resize(u32(chunk + 4));
        if (!part.to->empty() && !file.readAt(at + 8, part.to->data(), part.to->size())) {
            why = "cannot be read";
            return nullptr;
        }
        at += 8 + u32(chunk + 4);
    }

    const std::size_t presets = index->phdr_.size() / kPhdr, pbags = index->pbag_.size() / kBag;
    const std::size_t instruments = index->inst_.size() / kInst, ibags = index->ibag_.size() / kBag;
    const std::size_t samples = index->shdr_.size() / kShdr;
    // At least one real record plus the terminal one is required for presets, instruments and
    // samples, and one bag for each; a header's bag index may reach only the terminal bag, while a
    // bag's generator and modulator indices may equal the count as an end.
    if (presets < 2 || pbags < 1 || instruments < 2 || ibags < 1 || samples < 2 ||
        !monotonic(index->phdr_, kPhdr, 24, pbags - 1) ||
        !monotonic(index->pbag_, kBag, 0, index->pgen_.size() / kGen) ||
        !monotonic(index->pbag_, kBag, 2, index->pmod_.size() / kMod) ||
        !monotonic(index->inst_, kInst, 20, ibags - 1) ||
        !monotonic(index->ibag_, kBag, 0, index->igen_.size() / kGen) ||
        !monotonic(index->ibag_, kBag, 2, index->imod_.size() / kMod)) {
        why = "preset data out of order";
        return nullptr;
    }
    // Zone bag spans generators from its own index to the next bag's; the terminal bag supplies
    // the last end, so it is not checked itself.
    for (std::size_t bag = 0; bag + 1 < pbags; ++bag)
        if (firstGenerator(index->pgen_, u16(index->pbag_, bag * kBag), u16(index->pbag_, (bag + 1) * kBag),
                           kInstrumentGenerator) >= static_cast<long>(instruments - 1)) {
            why = "a preset zone names an instrument the file does not have";
            return nullptr;
        }
    for (std::size_t bag = 0; bag + 1 < ibags; ++bag)
        if (firstGenerator(index->igen_, u16(index->ibag_, bag * kBag), u16(index->ibag_, (bag + 1) * kBag),
                           kSampleGenerator) >= static_cast<long>(samples - 1)) {
            why = "an instrument zone names a sample the file does not have";
            return nullptr;
        }

    // The terminal preset record is left out; offset 22 is the bank, offset 20 the program, and
    // record keeps its place in phdr_ for tailFor.
    for (std::size_t p = 0; p + 1 < presets; ++p)
        index->presets_.push_back({static_cast<int>(u16(index->phdr_, p * kPhdr + 22)),
                                   static_cast<int>(u16(index->phdr_, p * kPhdr + 20)), p});
    const auto key = [](const Preset& p) { return std::pair(p.bank, p.program); };
    std::stable_sort(index->presets_.begin(), index->presets_.end(),
                     [&](const Preset& a, const Preset& b) { return key(a) < key(b); });
    // After the stable sort, equal keys keep file order, so unique keeps the earliest record of
    // each bank and program.
    index->presets_.erase(std::unique(index->presets_.begin(), index->presets_.end(),
                                      [&](const Preset& a, const Preset& b) { return key(a) == key(b); }),
                          index->presets_.end());
    return index;
}

// Binary search over the sorted presets; the pointer is into presets_ and null when the pair is
// absent.
const SoundFontIndex::Preset* SoundFontIndex::find(int bank, int program) const {
    const auto it =
        std::lower_bound(presets_.begin(), presets_.end(), std::pair(bank, program),
                         [](const Preset& p, std::pair<int, int> k) { return std::pair(p.bank, p.program) < k; });
    return it != presets_.end() && it->bank == bank && it->program == program ? &*it : nullptr;
}

std::vector<std::uint8_t> SoundFontIndex::tailFor(const Preset& preset) const {
    Bytes phdr, pbag, pmod, pgen, inst, ibag, imod, igen, shdr;
    // Instruments and samples get new numbers in the order they are first met: preset zones naming
    // instruments 7, 3, 7 give 0, 1, 0 and an order of 7, 3.
    std::map<unsigned, unsigned> instruments, samples;  // the file's index -> the new one
    std::vector<unsigned> instrumentOrder, sampleOrder;
    const auto renumber = [](std::map<unsigned, unsigned>& map, std::vector<unsigned>& order, unsigned old) {
        const auto [it, added] = map.emplace(old, static_cast<unsigned>(order.size()));
        if (added) order.push_back(old);
        return it->second;
    };

    // Copies zones [firstBag, endBag) with their generators and modulators, the first
    // generator `oper` of each zone renumbered.
    const auto copyZones = [](const Bytes& bags, const Bytes& gens, const Bytes& mods, std::size_t firstBag,
                              std::size_t endBag, unsigned oper, const auto& newIndex, Bytes& toBags, Bytes& toGens,
                              Bytes& toMods) {
        // Each new bag records where its generators and modulators will start in the new lists,
        // before they are appended.
        for (std::size_t bag = firstBag; bag < endBag; ++bag) {
            append16(toBags, static_cast<unsigned>(toGens.size() / kGen));
            append16(toBags, static_cast<unsigned>(toMods.size() / kMod));
            const std::size_t g0 = u16(bags, bag * kBag), g1 = u16(bags, (bag + 1) * kBag);
            const std::size_t m0 = u16(bags, bag * kBag + 2), m1 = u16(bags, (bag + 1) * kBag + 2);
            const std::size_t from = toGens.size();
            appendRange(toGens, gens, kGen, g0, g1);
            // Only the first match is renumbered, the same generator read checked; a zone without
            // it, such as a global zone, is copied as it is.
            for (std::size_t at = from; at < toGens.size(); at += kGen)
                if (u16(toGens, at) == oper) {
                    put16(toGens, at + 2, newIndex(u16(toGens, at + 2)));
                    break;
                }
            appendRange(toMods, mods, kMod, m0, m1);
        }
    };

    const std::size_t p = preset.record;
    appendRange(phdr, phdr_, kPhdr, p, p + 1);
    // The kept preset's zones are the first in the new pbag list.
    put16(phdr, 24, 0);
    copyZones(
        pbag_, pgen_, pmod_, u16(phdr_, p * kPhdr + 24), u16(phdr_, (p + 1) * kPhdr + 24), kInstrumentGenerator,
        [&](unsigned old) { return renumber(instruments, instrumentOrder, old); }, pbag, pgen, pmod);
    appendTerminal(phdr, "EOP", kPhdr);
    // The terminal preset's bag index is the count of copied bags, closing the kept preset's bag
    // range.
    put16(phdr, phdr.size() - kPhdr + 24, static_cast<unsigned>(pbag.size() / kBag));
    // This terminal bag points one past the copied generators and modulators, at the zero records
    // appended below.
    append16(pbag, static_cast<unsigned>(pgen.size() / kGen));
    append16(pbag, static_cast<unsigned>(pmod.size() / kMod));

    // Each instrument's bag index (its last two bytes) is set to where its zones start in the new
    // ibag list.
    for (std::size_t i = 0; i < instrumentOrder.size(); ++i) {  // grows no more: instruments name samples only
        const unsigned old = instrumentOrder[i];
        appendRange(inst, inst_, kInst, old, old + 1);
        put16(inst, inst.size() - 2, static_cast<unsigned>(ibag.size() / kBag));
        copyZones(
            ibag_, igen_, imod_, u16(inst_, old * kInst + 20), u16(inst_, (old + 1) * kInst + 20), kSampleGenerator,
            [&](unsigned s) { return renumber(samples, sampleOrder, s); }, ibag, igen, imod);
    }
    appendTerminal(inst, "EOI", kInst);
    put16(inst, inst.size() - 2, static_cast<unsigned>(ibag.size() / kBag));
    append16(ibag, static_cast<unsigned>(igen.size() / kGen));
    append16(ibag, static_cast<unsigned>(imod.size() / kMod));

    for (unsigned old : sampleOrder) {
        appendRange(shdr, shdr_, kShdr, old, old + 1);
        put16(shdr, shdr.size() - kShdr + 42, 0);  // the link to a stereo partner: FluidSynth does not read it
    }
    appendTerminal(shdr, "EOS", kShdr);
    // The zero terminal generator and modulator records come after the terminal bags recorded
    // their positions.
    for (Bytes* terminal : {&pmod, &imod}) terminal->resize(terminal->size() + kMod, 0);
    for (Bytes* terminal : {&pgen, &igen}) terminal->resize(terminal->size() + kGen, 0);

    // All record sizes are even, so no chunk here needs a RIFF pad byte.
    Bytes body;
    appendTag(body, "pdta");
    const std::pair<const char*, const Bytes*> parts[] = {{"phdr", &phdr}, {"pbag", &pbag}, {"pmod", &pmod},
                                                          {"pgen", &pgen}, {"inst", &inst}, {"ibag", &ibag},
                                                          {"imod", &imod}, {"igen", &igen}, {"shdr", &shdr}};
    for (const auto& [tag, bytes] : parts) {
        appendTag(body, tag);
        append32(body, static_cast<std::uint32_t>(bytes->size()));
        body.insert(body.end(), bytes->begin(), bytes->end());
    }
    Bytes list;
    appendTag(list, "LIST");
    // The LIST size counts the "pdta" tag and every sub-chunk with its 8-byte header.
    append32(list, static_cast<std::uint32_t>(body.size()));
    list.insert(list.end(), body.begin(), body.end());
    return list;
}

}  // namespace varnel::sound
