/*
 * Two independent lookups that read attributes already set on the devices and write none, so the
 * steps that set box, bay, total blocks and block size must have run before. The location hint
 * passes a chain of guards and ends at "none" when one fails. The block count first tries an exact
 * match of the total's text in a table filled on first use, and otherwise computes a value from
 * the size in bytes.
 */
#include "operations/enclosures/drive_info/location_and_capacity.h"

#include "core/constants/attribute_names.h"
#include "core/constants/attribute_values.h"
#include "foundation/conversions.h"
#include "foundation/map.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

// The controller model whose box 0 bays 6 and 7 sit farthest from and
// closest to the system memory.
constexpr const char* LOCATION_HINT_CONTROLLER = ATTR_VALUE_CONTROLLER_NAME_CARVELLO;

Common::map<std::string, std::string>& MarketingBlocksTable() {
    static Common::map<std::string, std::string> table;
    return table;
}

// Keys are compared as text, so a row must be spelled as the attribute is, without separators or
// leading zeros. Several real counts may share one nominal count: 644700 and 636508 both give
// 675840.
void FillMarketingBlocksTable(Common::map<std::string, std::string>& table) {
    static const char* const rows[][2] = {
        {"644700", "675840"},          {"636508", "675840"},
        {"1091000", "1126400"},        {"1082808", "1126400"},
        {"2051000", "2202010"},        {"2042808", "2202010"},
        {"4110000", "4404020"},        {"8386000", "9017758"},
        {"8380080", "9017758"},        {"8377808", "9017758"},
        {"8371888", "9017758"},        {"17765332", "19084088"},
        {"17765308", "19084088"},      {"71132960", "75497478"},
        {"117210240", "125829120"},    {"117231408", "125829120"},
        {"143374738", "150994948"},    {"234441648", "251658240"},
        {"286749488", "306184198"},    {"292968750", "314572800"},
        {"312581808", "335544320"},    {"488397168", "524288000"},
        {"585937500", "629145600"},    {"585929308", "629145600"},
        {"781250000", "838860800"},    {"879097968", "943718400"},
        {"976773168", "1048576000"},   {"1172123568", "1258291200"},
        {"1465149168", "1572864000"},  {"1953525168", "2147483648"},
        {"3907029168", "4294967296"},  {"5860533168", "6442450944"},
        {"7814037168", "8589934592"},
    };
    for (const auto& row : rows) {
        table[row[0]] = row[1];
    }
}

} // namespace

std::string GetDriveLocationHint(Common::shared_ptr<Core::Device> controller, Core::Device& drive) {
    const std::string none = ATTR_VALUE_LOCATION_HINT_NONE;
    if (!controller || !controller->HasAttribute(ATTR_NAME_CONTROLLER_NAME) ||
        controller->GetAttributeText(ATTR_NAME_CONTROLLER_NAME) != LOCATION_HINT_CONTROLLER) {
        return none;
    }
    if (!drive.HasAttribute(ATTR_NAME_BOX) || !drive.HasAttribute(ATTR_NAME_BAY)) {
        return none;
    }
    if (drive.GetAttributeText(ATTR_NAME_BOX) != "0") {
        return none;
    }
    const std::string bay = drive.GetAttributeText(ATTR_NAME_BAY);
    if (bay == "6") {
        return ATTR_VALUE_LOCATION_HINT_FARTHEST_FROM_MEMORY;
    }
    if (bay == "7") {
        return ATTR_VALUE_LOCATION_HINT_CLOSEST_TO_MEMORY;
    }
    return none;
}

std::string GetMarketingBlocks(Core::Device& drive) {
    Common::map<std::string, std::string>& table = MarketingBlocksTable();
    if (table.empty()) {
        FillMarketingBlocksTable(table);
    }
    if (!drive.HasAttribute(ATTR_NAME_TOTAL_BLOCKS)) {
        return std::string();
    }
    const std::string total = drive.GetAttributeText(ATTR_NAME_TOTAL_BLOCKS);
    // A hit is returned at once, before the block size is looked at.
    auto found = table.Find(total);
    if (found != table.end()) {
        return found->second;
    }

    // 512 applies when the drive has no block size attribute.
    std::uint16_t blockSize = 512;
    if (drive.HasAttribute(ATTR_NAME_BLOCK_SIZE)) {
        Common::ParseDecimalUInt16(drive.GetAttributeText(ATTR_NAME_BLOCK_SIZE), blockSize);
    }
    if (blockSize == 0) {
        // No size in bytes to normalise: the nominal count is the count.
        return total;
    }
    // Reduces the size to a number below 1000 and counts the steps. For 3750748848 blocks of 512
    // bytes, 1920383410176 bytes become about 1.92 with thousands at 4.
    double size = std::strtod(total.c_str(), nullptr) * blockSize;
    int thousands = 0;
    while (size >= 1000.0) {
        size /= 1000.0;
        ++thousands;
    }
    std::string text = Common::FormatText(64, "%f", size);
    // Keeps one digit after the point by cutting, not rounding: "1.920383" becomes "1.9". Scaled
    // by 1024 four times and divided by 512, that gives about 4080218931 blocks.
    std::string::size_type point = text.find('.');
    if (point != std::string::npos && point + 2 <= text.size()) {
        text.erase(point + 2);
    }
    double nominal = std::strtod(text.c_str(), nullptr);
    for (int i = 0; i < thousands; ++i) {
        nominal *= 1024.0;
    }
    nominal /= blockSize;
    // A count beyond 64 bits (a text of absurd digits) stays at the largest
    // multiple of ten below the limit instead of wrapping.
    const std::uint64_t largest = UINT64_MAX / 10 * 10;
    // The limit is the largest double below 2^64, so the cast further down stays in range. The
    // test is negated so that a NaN, which fails every comparison, also ends here and gives 10.
    if (!(nominal < 18446744073709549568.0)) {
        return Common::FormatUnsignedDecimal(nominal > 0.0 ? largest : 10);
    }
    std::uint64_t blocks = nominal > 0.0 ? static_cast<std::uint64_t>(nominal) : 0;
    if (blocks / 10 >= UINT64_MAX / 10) {
        return Common::FormatUnsignedDecimal(largest);
    }
    // Moves to the next multiple of ten even from an exact one: 4080218931 gives 4080218940, 1000
    // gives 1010 and 0 gives 10.
    return Common::FormatUnsignedDecimal((blocks / 10 + 1) * 10);
}
