# Java 17 for the Java binding and for the collection library's Java
# comparison forms (which need the JNI headers only).
#
# Java 17 is found through JAVA_HOME. Without one set, it is taken from the
# real path of the javac on the search path (<home>/bin/javac): there is no
# default-java link to lean on, and another JDK's headers must not be mixed
# with this one's compiler.
if(NOT JAVA_HOME AND NOT DEFINED ENV{JAVA_HOME})
  find_program(FV_JAVAC javac REQUIRED)
  file(REAL_PATH "${FV_JAVAC}" fv_javac_real)
  cmake_path(GET fv_javac_real PARENT_PATH fv_java_bin)
  cmake_path(GET fv_java_bin PARENT_PATH fv_java_home)
  set(JAVA_HOME "${fv_java_home}" CACHE PATH "The JDK the Java binding is built with")
endif()
if(JAVA_HOME)
  set(ENV{JAVA_HOME} "${JAVA_HOME}")
endif()
find_package(Java 17 REQUIRED COMPONENTS Runtime Development)
# Only the headers and the virtual machine's library: no AWT.
find_package(JNI REQUIRED COMPONENTS JVM)
