/*
 * Condenses a cache configuration reply into one battery status text, testing presence first, then
 * failure, then charge.
 */
#include "operations/controllers/battery_status_text.h"

#include "core/constants/attribute_values.h"
#include "dictionary/received_record.h"
#include "platform/types.h"

std::string BatteryStatusText(const Common::copy_ptr<Dictionary::CACHE_CONFIG_STATUS>& reply) {
    namespace F = Dictionary::Fields::CACHE_CONFIG_STATUS;
    Dictionary::ReceivedRecord<Dictionary::CACHE_CONFIG_STATUS> status(
        reply.Bytes(), static_cast<std::size_t>(reply.ByteSize()));
    Platform::WORD count = status.ValueOr(F::wBatteryCount, Platform::WORD(0));
    Platform::BYTE board = status.ValueOr(F::bBoardPresent, Platform::BYTE(0));
    // This has to come before the bit count: with no batteries and no status bits, 0 would equal 0
    // and read as OK.
    if (count == 0 || board == 0) {
        return std::string();
    }
    if (status.ValueOr(F::wFailedBatteries, Platform::WORD(0)) != 0) {
        return ATTR_VALUE_BATTERY_STATUS_FAILED;
    }
    Platform::WORD good = status.ValueOr(F::wBatteryStatus, Platform::WORD(0));
    unsigned bits = 0;
    // Each pass clears the lowest set bit, so the passes count the bits: binary 1011 goes to 1010,
    // 1000 and 0, giving 3. That is OK for a count of 3 and not fully charged for 4.
    for (; good != 0; good = static_cast<Platform::WORD>(good & (good - 1))) {
        ++bits;
    }
    if (bits == count) {
        return ATTR_VALUE_BATTERY_STATUS_OK;
    }
    return ATTR_VALUE_BATTERY_STATUS_NOT_FULLY_CHARGED;
}
