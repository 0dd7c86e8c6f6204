package com.orka.vela.testkit;

import java.lang.reflect.Array;
import java.lang.reflect.Method;
import java.lang.reflect.Proxy;
import java.util.Collection;
import java.util.List;
import java.util.Map;

/**
 * Component property types as the component runtime makes them: an annotation type whose methods
 * read component properties, each method's name mapped to a property key ("{@code _}" is "{@code .}",
 * "{@code __}" is "{@code _}", "{@code $}" is dropped and "{@code $$}" is "{@code $}", after the
 * type's {@code PREFIX_} constant), each value converted to the method's return type, and the
 * method's default where the property is missing or does not convert.
 */
final class PropertyTypes {
    private PropertyTypes() {
    }

    static Object of(Class<?> type, Map<String, Object> properties) {
        String prefix = prefix(type);
        return Proxy.newProxyInstance(type.getClassLoader(), new Class<?>[] {type}, (proxy, method, args) -> {
            switch (method.getName()) {
                case "toString":
                    if (method.getParameterCount() == 0) {
                        return type.getSimpleName() + properties;
                    }
                    break;
                case "hashCode":
                    if (method.getParameterCount() == 0) {
                        return System.identityHashCode(proxy);
                    }
                    break;
                case "equals":
                    if (method.getParameterCount() == 1) {
                        return proxy == args[0];
                    }
                    break;
                case "annotationType":
                    if (method.getParameterCount() == 0) {
                        return type;
                    }
                    break;
                default:
                    break;
            }
            Object value = properties.get(prefix + key(method.getName()));
            Object converted = value == null ? null : convert(value, method.getReturnType());
            if (converted != null) {
                return converted;
            }
            Object fallback = method.getDefaultValue();
            return fallback != null ? fallback : empty(method.getReturnType());
        });
    }

    private static String prefix(Class<?> type) {
        try {
            Object p = type.getField("PREFIX_").get(null);
            return p instanceof String s ? s : "";
        } catch (ReflectiveOperationException e) {
            return "";
        }
    }

    /** A method name as the key it reads. */
    static String key(String name) {
        StringBuilder b = new StringBuilder(name.length());
        for (int i = 0; i < name.length(); i++) {
            char c = name.charAt(i);
            boolean next = i + 1 < name.length();
            if (c == '$') {
                if (next && name.charAt(i + 1) == '$') {
                    b.append('$');
                    i++;
                } else if (next && name.charAt(i + 1) == '_' && i + 2 < name.length() && name.charAt(i + 2) == '$') {
                    b.append('-');
                    i += 2;
                }
            } else if (c == '_') {
                if (next && name.charAt(i + 1) == '_') {
                    b.append('_');
                    i++;
                } else {
                    b.append('.');
                }
            } else {
                b.append(c);
            }
        }
        return b.toString();
    }

    /** The value as {@code type}, or null when it does not convert. */
    static Object convert(Object value, Class<?> type) {
        if (type.isArray()) {
            List<?> items = value instanceof Collection<?> c ? List.copyOf(c)
                    : value.getClass().isArray() ? arrayList(value) : List.of(value);
            Object array = Array.newInstance(type.getComponentType(), items.size());
            for (int i = 0; i < items.size(); i++) {
                Object item = convert(items.get(i), type.getComponentType());
                if (item == null) {
                    return null;
                }
                Array.set(array, i, item);
            }
            return array;
        }
        if (value.getClass().isArray()) {
            value = Array.getLength(value) == 0 ? null : Array.get(value, 0);
        } else if (value instanceof Collection<?> c) {
            value = c.isEmpty() ? null : c.iterator().next();
        }
        if (value == null) {
            return null;
        }
        String text = String.valueOf(value).strip();
        try {
            if (type == String.class) {
                return String.valueOf(value);
            } else if (type == boolean.class || type == Boolean.class) {
                return Boolean.parseBoolean(text);
            } else if (type == int.class || type == Integer.class) {
                return value instanceof Number n ? n.intValue() : Integer.parseInt(text);
            } else if (type == long.class || type == Long.class) {
                return value instanceof Number n ? n.longValue() : Long.parseLong(text);
            } else if (type == short.class || type == Short.class) {
                return value instanceof Number n ? n.shortValue() : Short.parseShort(text);
            } else if (type == byte.class || type == Byte.class) {
                return value instanceof Number n ? n.byteValue() : Byte.parseByte(text);
            } else if (type == double.class || type == Double.class) {
                return value instanceof Number n ? n.doubleValue() : Double.parseDouble(text);
            } else if (type == float.class || type == Float.class) {
                return value instanceof Number n ? n.floatValue() : Float.parseFloat(text);
            } else if (type == char.class || type == Character.class) {
                return text.isEmpty() ? null : text.charAt(0);
            } else if (type.isEnum()) {
                for (Object constant : type.getEnumConstants()) {
                    if (((Enum<?>) constant).name().equals(text)) {
                        return constant;
                    }
                }
                return null;
            }
        } catch (NumberFormatException e) {
            return null;
        }
        return null;
    }

    private static List<Object> arrayList(Object array) {
        Object[] items = new Object[Array.getLength(array)];
        for (int i = 0; i < items.length; i++) {
            items[i] = Array.get(array, i);
        }
        return List.of(items);
    }

    private static Object empty(Class<?> type) {
        if (type.isArray()) {
            return Array.newInstance(type.getComponentType(), 0);
        }
        if (type == boolean.class) {
            return false;
        }
        if (type == char.class) {
            return (char) 0;
        }
        if (type.isPrimitive()) {
            return convert(0, type);
        }
        return null;
    }
}
