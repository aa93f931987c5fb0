# Turns the pinned anchors and revocation lists into a header (run with cmake -P).
# Inputs: ANCHORS (PEM file), CRL (PEM file or empty), OUT (header to write).
file(READ "${ANCHORS}" anchors_pem)
set(crl_pem "")
if(CRL)
    file(READ "${CRL}" crl_pem)
endif()
set(text "// Generated from the build settings: pinned signing anchors and revocation lists.
#pragma once
inline constexpr char kZqSignAnchorsPem[] = R\"zqpem(${anchors_pem})zqpem\";
inline constexpr char kZqSignCrlPem[] = R\"zqpem(${crl_pem})zqpem\";
")
file(WRITE "${OUT}.tmp" "${text}")
file(COPY_FILE "${OUT}.tmp" "${OUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUT}.tmp")
