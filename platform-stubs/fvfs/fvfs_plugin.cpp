// libfvfs: the file-system plug-in of the data server. This build keeps
// the server on the native back end it is given.
#include "dataserver/fvfs.h"

extern "C" fvfsFileSystemDesc *fvfsGetFileSystem(fvfsFileSystemDesc *native) { return native; }
