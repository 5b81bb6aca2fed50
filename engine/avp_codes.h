// AVP codes, flags and limits of the payloads exchanged with the appliance.
#pragma once

#include <cstdint>

constexpr uint32_t kAvpVendor = 7351;             // vendor number of every element the server writes
constexpr unsigned char kAvpFlagVendor = 0x80;    // a vendor number follows the length
constexpr unsigned char kAvpFlagsWritten = 0xC0;  // flags of every element the server writes

constexpr uint32_t kAvpHeaderLength = 8;          // code, flags, length
constexpr uint32_t kAvpVendorHeaderLength = 12;   // code, flags, length, vendor
constexpr uint32_t kAvpMaxLength = 0xFFFFFF;      // the 24-bit length field, header included
constexpr uint32_t kAvpMaxVendorPayload = kAvpMaxLength - kAvpVendorHeaderLength;

// IMV information: a list of
//   kAvpCodeImv { kAvpCodeImvId, kAvpCodePolicyRule { number, kAvpCodePolicyText, kAvpCodePolicyExtraText }... }...
// Message batch: a list of kAvpCodeMessageBatch { kAvpCodeMessage... }.
// Reply: in a multi-round reply first kAvpCodeReplyMessages { kAvpCodeMessageBatch { kAvpCodeMessage... }... },
//   then per IMV entry kAvpCodeImv { kAvpCodeImvId, kAvpCodePolicyRule { number, kAvpCodeRecommendation,
//   kAvpCodeEvaluation, kAvpCodePolicyMessages { kAvpCodeMessage... }, kAvpCodeReason }... }.
constexpr uint32_t kAvpCodeReplyMessages = 19;        // container: the IMV messages of a multi-round reply
constexpr uint32_t kAvpCodeMessageBatch = 3300;       // container: one message batch
constexpr uint32_t kAvpCodeMessage = 3303;            // 32-bit message type, then the message bytes
constexpr uint32_t kAvpCodeImv = 3315;                // container: one IMV and its policy rules
constexpr uint32_t kAvpCodeImvId = 3316;              // 32-bit IMV ID
constexpr uint32_t kAvpCodePolicyRule = 3317;         // 32-bit policy number, then an AVP list
constexpr uint32_t kAvpCodePolicyText = 3318;         // bytes: the rule's policy text
constexpr uint32_t kAvpCodePolicyExtraText = 3319;    // bytes: the rule's extra policy text
constexpr uint32_t kAvpCodeRecommendation = 3320;     // 32-bit action recommendation
constexpr uint32_t kAvpCodeEvaluation = 3321;         // 32-bit evaluation result
constexpr uint32_t kAvpCodePolicyMessages = 3322;     // container: the rule's policy messages
constexpr uint32_t kAvpCodeReason = 3323;             // bytes, no NUL: the rule's reason string
