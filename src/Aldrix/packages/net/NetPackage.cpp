// The objects the package "net" creates, in the order it looks their names up. The table is
// kept in one unit: spread over several, its order would follow the link order instead.
// Adapter lists, adapters, address lists and upload tasks come only from operations.
#include "AldrixPackageImpl.h"
#include "packages/net/CNetAdapterImpl.h"
#include "packages/net/download/CLibCurlImpl.h"
#include "packages/net/download/CNetDownloadTaskImpl.h"
#include "packages/net/download/CNetDownloaderImpl.h"
#include "packages/net/http/CNetUploaderImpl.h"

namespace Aldrix::net {

ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_NET, "INetAdapterEnum", 1, CNetAdapterEnumImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_NET, "download.ILibCurl", 1, download::CLibCurlImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_NET, "download.INetDownloader", 1,
                        download::CNetDownloaderImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_NET, "download.INetDownloadTask", 1,
                        download::CNetDownloadTaskImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_NET, "http.INetUploader", 1, http::CNetUploaderImpl);
ALDRIX_REGISTER_CREATOR(PACKAGE_NAME_NET, "http.INetUploaderV2", 1, http::CNetUploaderImpl);

}  // namespace Aldrix::net
