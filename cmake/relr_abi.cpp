// Linked into every deliverable whose relative relocations are packed (DT_RELR). The C
// library loads such a file only when the file names the C library's DT_RELR version among
// its needs: newer linkers add that need themselves, the one used here does not. A reference
// to the version's own symbol adds it. The loader resolves the reference to 0 and nothing
// reads it.
__asm__(".symver zq_glibc_abi_dt_relr, GLIBC_ABI_DT_RELR@GLIBC_ABI_DT_RELR");
extern "C" const char zq_glibc_abi_dt_relr[];
// Kept by --gc-sections (retain) though nothing refers to it.
extern "C" __attribute__((used, retain)) const void* const zq_relr_abi_need = zq_glibc_abi_dt_relr;
