# The Smalltalk binding's entry points: name, result, arguments.
# Words: void, int (32-bit signed), uint (32-bit unsigned), ptr (an
# address: context, record, cell, text, buffer or callback). An 8-bit or
# 16-bit argument is an int. Each section keeps its own block.

# Shared
stglueRecordSize int int

# Contexts, threads and transactions
fvcInit ptr int int int int
stglueInitThread ptr int int int
stglueNewContext ptr int int
fvSwitchThread void ptr
stglueTermThread void ptr
stglueExitCleanup void
stglueGetVersion ptr
stglueAllowTransitionalAssocChanges void
stglueRegErrorHandler ptr ptr ptr
stglueNewFciHandle ptr ptr
stglueDeleteFciHandle void ptr ptr
stglueStartTrans int ptr int int int ptr int ptr
stglueCommitTrans int ptr ptr
stglueCommitHoldTrans int ptr ptr
stglueCommitDowngradeTrans int ptr int ptr
stglueAbortTrans int ptr ptr
stglueIsTransActive int ptr

# Settings, statistics and the lock server
stglueNoLock int ptr
stglueSetLockWait int int ptr
stglueSetHotMode int int ptr
stglueSetRpcTimeout int int ptr
stglueLocalHostName ptr ptr
stglueGetStats int ptr ptr
stglueFsmGetStats int ptr ptr
stglueFomGetStats int ptr ptr
stglueRunStatus int int int ptr
stglueFciRunStatus int ptr
stglueSetDIZUsage int int
stglueFV_FD_BOOT ptr
stglueCheckLS int ptr
stglueStartInternalLS int
stglueStopInternalLS int int int

# Objects, handles and associations

# Partitions, images and replication

# Indexes and scans

# Containers, databases and the federated database

# Variable-size arrays, strings and string hashes
