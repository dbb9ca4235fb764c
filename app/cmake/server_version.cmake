# Writes the version text of the carried server: "<PREFIX>+<first 16 hex digits of SHA-256>".
# Usage: cmake -DEXECUTABLE=<file> -DPREFIX=<version> -DOUTPUT=<file> -P server_version.cmake
file(SHA256 "${EXECUTABLE}" digest)
string(SUBSTRING "${digest}" 0 16 short_digest)
file(WRITE "${OUTPUT}" "${PREFIX}+${short_digest}")
